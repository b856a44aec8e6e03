// The routes of the reference download service: customer script, download
// script, package and reference archives, public files and /health.
#pragma once

#include "tools/download_service/catalogue.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace km::service {

struct ServiceOptions {
    std::string publicFolder;
    std::string clientPrefix;
    std::string catalogueFolder; // where a `serve=` fault's file lies
};

class DownloadService {
public:
    // `archives`: package identifier -> archive file on disk.
    DownloadService(Catalogue catalogue, std::map<std::string, std::string> archives, ServiceOptions options);

    // Registers every route and the request log on `server`.
    void install(httplib::Server& server);
    // Makes running archive transfers end at their next chunk.
    void stop() { stopping_ = true; }

    // What the archive routes say about one package's archive.
    struct ArchiveFacts {
        uint64_t size = 0;        // bytes served as the whole archive
        std::string reprDigest;   // "sha-256=:...:" of those bytes
        std::string etag;         // strong, from the digest
        std::string lastModified; // the file's time as an HTTP date
    };

private:
    // One handler per route.
    void customerScript(const httplib::Request& req, httplib::Response& res);
    void downloadScript(const httplib::Request& req, httplib::Response& res);
    void packageArchive(const httplib::Request& req, httplib::Response& res);
    void referenceArchive(const httplib::Request& req, httplib::Response& res);
    void publicFile(const httplib::Request& req, httplib::Response& res);
    // What every archive route answers for `package`: redirect and status
    // faults, validators and digest, the asked ranges and the paced body.
    void serveArchive(const httplib::Request& req, httplib::Response& res, const PackageEntry& package);
    void logRequest(const httplib::Request& req, const httplib::Response& res) const;

    std::string customerReply(int com, const CustomerEntry& customer, const std::string& base) const;
    // Computed at the first request for the package, then kept. Throws FileError.
    const ArchiveFacts& factsOf(const PackageEntry& package, const Faults& faults);

    struct FactsSlot {
        std::once_flag once;
        std::optional<ArchiveFacts> facts;
    };

    Catalogue catalogue_;
    std::map<std::string, std::string> archives_;
    std::map<std::string, std::unique_ptr<FactsSlot>> facts_; // keys fixed at construction
    ServiceOptions options_;
    std::atomic<bool> stopping_{false};
};

// Packs every "folder:" source into `workFolder` and returns the archive of
// every package. Throws CatalogueError / FileError.
std::map<std::string, std::string> prepareArchives(const std::string& catalogueFolder,
                                                   const Catalogue& catalogue, const std::string& workFolder);

// The request target with the customer key hidden: EID keeps only the client
// prefix, CR shows nothing of the key. Names are recognised as the service
// reads them, after percent-decoding ("E%49D=" is EID), in any letter case and
// after any separator ("&", ";", "%3B", ","); each value is hidden up to the
// next "&" or ";".
std::string maskedTarget(std::string_view target, std::string_view clientPrefix);

// The reference URL path of a package: "refs/" + identifier without its first
// character + ".qxp3".
std::string referencePath(std::string_view id);

} // namespace km::service
