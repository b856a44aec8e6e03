/*
 * Builds the headers of an archive request and words the two refusals its reply can meet: an
 * encoded body and a redirect. Text that came from the server is escaped and cut to a limit before
 * it enters a message.
 */
#include "transfer/archive_request.h"

#include "local/escaped_text.h"
#include "local/text_rules.h"

#include <curl/curl.h>

#include <memory>

namespace km {

std::vector<std::string> archiveRequestHeaders(std::vector<std::string> more) {
    more.insert(more.begin(), kArchiveAcceptEncoding);
    return more;
}

std::optional<std::string> encodedArchiveRefusal(const HttpReply& reply) {
    const std::string coding = reply.headers.value("Content-Encoding");
    // The view owns no characters, so the header's text is held in a local string for as long as
    // it is used.
    const std::string_view value = trimmedOws(coding);
    if (value.empty() || equalsIgnoringCase(value, "identity"))
        return std::nullopt;
    return "the server sent the archive with Content-Encoding \"" + escapedExcerpt(value, 40) +
           "\"; package archives are fetched only as they are (identity)";
}

namespace {

// The host (and port, when one is named) of an absolute address; the address
// itself when it cannot be read as one.
std::string hostOf(const std::string& address) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return address;
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return address;
    std::string text = host;
    curl_free(host);
    char* port = nullptr;
    // Without a flag asking for the default, curl reports a port only when the address names one,
    // so the message shows ":8443" but adds nothing for a plain host.
    if (curl_url_get(url.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK) {
        text += std::string(":") + port;
        curl_free(port);
    }
    return text;
}

} // namespace

std::string redirectRefusal(const std::string& location) {
    const std::string host = location.empty() ? std::string("an address it did not name") : hostOf(location);
    return "the server redirected to " + escapedExcerpt(host, 80) +
           "; package archives are fetched only from their own address";
}

} // namespace km
