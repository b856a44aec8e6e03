// An archive against the maker's signed release list: while the list is in
// force (ReleaseProof::required), only the SHA-256 and size it gives for the
// entry's identifier and offered version prove an archive.
#pragma once

#include "install/archive_sha256.h"
#include "transfer/download_table.h"

#include <cstdint>
#include <optional>
#include <string>

namespace km {

// "Not published [ID]: version 3.0.4 is not in the signed release list",
// when the list is in force and lacks the offered version.
std::optional<std::string> unpublishedLine(const TqdDownload& entry);

// The error line ("Checksum mismatch [ID] ...", naming both digests and
// sizes) when the list is in force and the archive is not the one it gives.
std::optional<std::string> releaseMismatchLine(const TqdDownload& entry, const std::string& sha256Hex,
                                               std::int64_t size);
std::optional<std::string> releaseMismatchLine(const TqdDownload& entry, const Sha256Digest& sha256,
                                               std::int64_t size);

// The list proves an archive whose SHA-256 `expected` and size `size` a
// service announced (so a rebuild to those bytes is worth making).
bool releaseAllows(const TqdDownload& entry, const std::optional<Sha256Digest>& expected, std::int64_t size);

} // namespace km
