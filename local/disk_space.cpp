#include "local/disk_space.h"

#include <algorithm>
#include <sys/statvfs.h>

namespace km {
namespace {

std::optional<struct statvfs> query(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info;
}

std::uint64_t available(const struct statvfs& info) {
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::uint64_t capacity(const struct statvfs& info) {
    return static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
}

} // namespace

std::optional<std::uint64_t> freeBytes(const std::string& path) {
    const std::optional<struct statvfs> info = query(path);
    if (!info) {
        return std::nullopt;
    }
    return available(*info);
}

std::uint64_t diskReserveFor(std::uint64_t totalBytes) {
    return std::min(kDiskReserveCap, totalBytes / 100);
}

std::uint64_t diskReserve(const std::string& path) {
    const std::optional<struct statvfs> info = query(path);
    if (!info) {
        return 0;
    }
    return diskReserveFor(capacity(*info));
}

void DiskSpaceGuard::claim(std::uint64_t bytes) {
    if (bytes <= allowance_) {
        allowance_ -= bytes;
        return;
    }
    allowance_ = 0;
    const std::optional<struct statvfs> info = query(path_);
    if (!info) {
        // A file system that cannot be asked is left to the write itself.
        return;
    }
    const std::uint64_t freeNow = available(*info);
    const std::uint64_t reserve = diskReserveFor(capacity(*info));
    if (freeNow < reserve || freeNow - reserve < bytes) {
        throw NotEnoughDiskSpace();
    }
    allowance_ = std::min(freeNow - reserve - bytes, kRecheckBytes);
}

} // namespace km
