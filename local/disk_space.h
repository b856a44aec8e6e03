// Free space of the file system that holds a path, and the reserve the
// manager leaves free there: 256 MB, or 1 % of the file system when that is
// smaller.
#pragma once

#include <cstdint>
#include <string>

namespace km {

constexpr std::int64_t kDiskReserveLimit = 256 * 1000 * 1000;

// Bytes an unprivileged process may still write there. Throws FileError.
std::int64_t freeBytes(const std::string& path);

// The reserve of the file system that holds `path`. Throws FileError.
std::int64_t diskReserve(const std::string& path);

} // namespace km
