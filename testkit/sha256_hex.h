// The SHA-256 of some bytes as lower-case hex, as a release list or a
// download folder's catalogue names it.
#pragma once

#include "install/archive_sha256.h"
#include "local/offline_catalogue.h"

#include <string>

namespace km::test {

inline std::string sha256Hex(const std::string& bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    const Sha256Digest digest = hash.finish();
    return hexText(digest.data(), digest.size());
}

} // namespace km::test
