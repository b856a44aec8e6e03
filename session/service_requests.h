// Every request the manager sends to the download service and the reading of
// its replies.
#pragma once

#include "local/http_text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km {

// Value of the token "[K=value]" in `source`, or empty.
std::string ExtractToken(char key, std::string_view source);

// Customer key: the key box text trimmed of characters up to U+0020 at both ends.
std::string customerKeyFrom(std::string_view keyBoxText);

// Query-safe form of a value (RFC 3986 unreserved characters stay as they are).
std::string percentEncode(std::string_view value);

// Where the service lives. The program uses the build settings; tests point
// it at a reference service on a loopback port.
struct Endpoints {
    std::string serverBase; // ends in "/"
    std::string publicFolder;
    std::string clientPrefix; // 4 characters
    // The maker's release-list keys ("RW..." separated by ";"); empty: none pinned.
    std::string releaseKeys;
    static Endpoints fromSettings();
};

// The request numbers (COM) of the customer script.
enum CustomerRequest : int {
    kRequestLogin = 1,
    kRequestDescriptions = 2,
    kRequestPackageBase = 3,
    kRequestReferences = 4,
    kRequestManifest = 7,
};

// URLs. `com` is a CustomerRequest; `eid` is the client prefix followed by the customer key. Query values
// are percent-encoded, so ordinary keys and identifiers go out unchanged.
std::string customerScriptUrl(const Endpoints& ep, int com,
                              std::string_view eid); // base + "dld_main.php?COM=n&EID=" + eid
std::string publicFileUrl(const Endpoints& ep, std::string_view fileName); // base + folder + "/" + name
std::string downloadScriptUrl(const Endpoints& ep, std::string_view customerKey, std::string_view id);

// packageBaseUrl + id + ".qxp3"
std::string directPackageUrl(std::string_view packageBaseUrl, std::string_view id);

bool isLoginOk(std::string_view reply);                // begins with "OK"
bool isServiceAvailable(std::string_view statusReply); // exactly "OK"

// The first reference line holding "/" + id without its first character + ".qxp3".
std::optional<std::string> findReference(const std::vector<std::string>& references, std::string_view id);

// Under an https server base address, an archive address that is not https
// resolves to "BADURL" as well.
struct CatalogueContext {
    Endpoints endpoints;
    std::string customerKey;
    std::string packageBaseUrl;
    std::vector<std::string> references;
};
std::string ResolvePackageURL(std::string_view id, const CatalogueContext& ctx);

} // namespace km
