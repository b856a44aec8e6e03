// What every request for a package archive asks and accepts: the archive's
// own bytes. A web server that compresses what it sends on its own (gzip
// beside the file, or on the fly) would otherwise hand over bytes that are
// no archive.
#pragma once

#include "transfer/http_client.h"

#include <optional>
#include <string>
#include <vector>

namespace km {

inline constexpr const char* kArchiveAcceptEncoding = "Accept-Encoding: identity";

// The request header lines of an archive request: Accept-Encoding, then `more`.
std::vector<std::string> archiveRequestHeaders(std::vector<std::string> more = {});

// The line that fails the package when the reply's Content-Encoding is any
// other than identity; nothing when the reply names none or identity.
std::optional<std::string> encodedArchiveRefusal(const HttpReply& reply);

// The line that says why a redirect of an archive request was not followed:
// "the server redirected to <host>; package archives are fetched only from
// their own address". `location` is where the redirect pointed.
std::string redirectRefusal(const std::string& location);

} // namespace km
