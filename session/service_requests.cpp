/*
 * Builds the addresses requested from the download service and reads values out of its text
 * replies. Query values pass through percentEncode, while base, folder and file name are joined as
 * they stand, so serverBase must bring its own final slash. ResolvePackageURL ties the parts
 * together: it starts from the download script's address, may replace it with a direct or a
 * referenced one, and checks the scheme last.
 */
#include "session/service_requests.h"

#include "install/package_kind.h"
#include "local/archive_names.h"
#include "local/settings.h"
#include "local/text_rules.h"

namespace km {

std::string ExtractToken(char key, std::string_view source) {
    // Not null-terminated, so the view below is given its length. For key 'K' and source
    // "a[K=12]b" the opener is found at 1, `rest` is "12]b" and the result "12". A token without
    // its closing bracket counts as absent.
    const char opener[] = {'[', key, '='};
    const std::size_t start = source.find(std::string_view(opener, sizeof opener));
    if (start == std::string_view::npos)
        return {};
    const std::string_view rest = source.substr(start + sizeof opener);
    const std::size_t end = rest.find(']');
    if (end == std::string_view::npos)
        return {};
    return std::string(rest.substr(0, end));
}

std::string customerKeyFrom(std::string_view keyBoxText) {
    // Every byte up to 0x20 is a blank or a control character; UTF-8 never
    // uses such bytes inside a longer character.
    return std::string(trimmedBlanks(keyBoxText));
}

std::string percentEncode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        // Without the unsigned type a byte above 0x7F could be negative and index kHex out of
        // range. Byte 0xE9 becomes "%E9": high half 14, low half 9.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

Endpoints Endpoints::fromSettings() {
    return Endpoints{settings::serverBase(), settings::publicFolder(), settings::clientPrefix(),
                     settings::releaseKeys()};
}

std::string customerScriptUrl(const Endpoints& ep, int com, std::string_view eid) {
    return ep.serverBase + "dld_main.php?COM=" + std::to_string(com) + "&EID=" + percentEncode(eid);
}

std::string publicFileUrl(const Endpoints& ep, std::string_view fileName) {
    return ep.serverBase + ep.publicFolder + "/" + std::string(fileName);
}

std::string downloadScriptUrl(const Endpoints& ep, std::string_view customerKey, std::string_view id) {
    return ep.serverBase + "dld_maindl.php?CR=" + percentEncode(customerKey) + "&DID=" + percentEncode(id);
}

std::string directPackageUrl(std::string_view packageBaseUrl, std::string_view id) {
    return std::string(packageBaseUrl) + archiveFileName(percentEncode(id));
}

bool isLoginOk(std::string_view reply) {
    return reply.starts_with("OK");
}

bool isServiceAvailable(std::string_view statusReply) {
    return statusReply == "OK";
}

std::optional<std::string> findReference(const std::vector<std::string>& references, std::string_view id) {
    // substr(1) below would throw on an empty view.
    if (id.empty())
        return std::nullopt;
    std::string fileName("/");
    fileName.append(archiveFileName(id.substr(1)));
    for (const std::string& line : references)
        if (line.find(fileName) != std::string::npos)
            return line;
    return std::nullopt;
}

std::string ResolvePackageURL(std::string_view id, const CatalogueContext& ctx) {
    std::string url = downloadScriptUrl(ctx.endpoints, ctx.customerKey, id);
    const bool direct =
        id.starts_with("0") || id == "2MACAAX" || id == "1MACAUX" || id == "2MACVSTX" || id == "3MACDEM";
    if (direct)
        url = directPackageUrl(ctx.packageBaseUrl, id);
    // The reference list overrides both addresses chosen above. In "X_DM" the mark stands at index
    // 1 and counts; in "_DM" it stands at 0 and does not. An id with no matching line yields
    // "BADURL".
    const std::size_t demo = id.find("_DM");
    if (kindOf(id).reference || (demo != std::string_view::npos && demo >= 1))
        url = findReference(ctx.references, id).value_or("BADURL");
    // A service reached over https hands out no address that would take a
    // request over a plain connection.
    if (isHttpsAddress(ctx.endpoints.serverBase) && !isHttpsAddress(url))
        url = "BADURL";
    return url;
}

} // namespace km
