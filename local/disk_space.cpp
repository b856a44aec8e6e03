#include "local/disk_space.h"

#include "local/file_io.h"

#include <algorithm>
#include <cerrno>
#include <sys/statvfs.h>

namespace km {

namespace {

struct statvfs fileSystemOf(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        throw FileError("Cannot read the free space of", path, errno);
    return info;
}

} // namespace

std::int64_t freeBytes(const std::string& path) {
    const struct statvfs info = fileSystemOf(path);
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

std::int64_t diskReserve(const std::string& path) {
    const struct statvfs info = fileSystemOf(path);
    const std::int64_t total =
        static_cast<std::int64_t>(info.f_blocks) * static_cast<std::int64_t>(info.f_frsize);
    return std::min(kDiskReserveLimit, total / 100);
}

} // namespace km
