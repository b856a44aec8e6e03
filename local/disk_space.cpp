/*
 * Asks the system for the free and total size of a file system and weighs planned writes against
 * them. The free-standing functions turn those figures into limits, a reserve and a message; the
 * guard keeps running counts on top of them. A claim is first paid from an allowance left by the
 * last query, and only when that is too small are the figures fetched again. Bytes claimed but not
 * yet landed are subtracted from the free space, and one mutex covers all the counts.
 */
#include "local/disk_space.h"

#include <algorithm>
#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace km {

std::optional<DiskFigures> systemDiskFigures(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return DiskFigures{static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize,
                       static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize};
}

std::int64_t fileSizeLimit(const std::string& path) {
    // The kernel's magic number of its FAT (msdos and vfat) file systems.
    constexpr long kMsdosMagic = 0x4d44;
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0)
        return -1;
    return static_cast<long>(info.f_type) == kMsdosMagic ? kFatFileSizeLimit : -1;
}

std::optional<std::uint64_t> freeBytes(const std::string& path) {
    const std::optional<DiskFigures> figures = systemDiskFigures(path);
    if (!figures) {
        return std::nullopt;
    }
    return figures->free;
}

std::string notEnoughDiskSpaceText(std::string_view where, std::uint64_t needed, std::uint64_t free) {
    // Adding one byte less than a megabyte before dividing rounds up: 1,500,000 bytes needed show
    // as 2 MB, while 1,999,999 free show as 1 MB.
    constexpr std::uint64_t kMegabyte = std::uint64_t{1000} * 1000;
    return kNotEnoughDiskSpace + std::string(where) +
           " Needed: " + std::to_string((needed + kMegabyte - 1) / kMegabyte) +
           " MB, free: " + std::to_string(free / kMegabyte) + " MB";
}

std::uint64_t diskReserveFor(std::uint64_t totalBytes) {
    // One percent of 10,000,000,000 bytes is 100,000,000, below the cap; from 25 GiB upwards the
    // cap decides.
    return std::min(kDiskReserveCap, totalBytes / 100);
}

std::uint64_t diskReserve(const std::string& path) {
    const std::optional<DiskFigures> figures = systemDiskFigures(path);
    return figures ? diskReserveFor(figures->total) : 0;
}

void DiskSpaceGuard::claim(std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    if (bytes <= allowance_) {
        allowance_ -= bytes;
        inFlight_ += bytes;
        return;
    }
    // The old allowance is dropped before asking, so a claim that fails leaves nothing for a later
    // one to draw on.
    allowance_ = 0;
    const std::optional<DiskFigures> figures = figures_(path_);
    if (!figures) {
        // A file system that cannot be asked is left to the write itself.
        return;
    }
    const std::uint64_t freeNow = figures->free > inFlight_ ? figures->free - inFlight_ : 0;
    const std::uint64_t reserve = diskReserveFor(figures->total);
    // The first test keeps the unsigned subtraction from wrapping. With 300 MiB free, nothing in
    // flight and a reserve of 256 MiB, a claim of 40 MiB fits into the remaining 44 and leaves an
    // allowance of 4 MiB.
    if (freeNow < reserve || freeNow - reserve < bytes) {
        throw NotEnoughDiskSpace();
    }
    allowance_ = std::min(freeNow - reserve - bytes, kRecheckBytes);
    inFlight_ += bytes;
}

bool DiskSpaceGuard::claimAhead(std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    // Half the room is 128 MiB: with 100 MiB held ahead, a claim of 30 MiB is refused before the
    // file system is asked.
    if (ahead_ + bytes > kAheadRoom / 2)
        return false;
    if (bytes > aheadAllowance_) {
        aheadAllowance_ = 0;
        const std::optional<DiskFigures> figures = figures_(path_);
        if (!figures)
            return false;
        const std::uint64_t freeNow = figures->free > inFlight_ ? figures->free - inFlight_ : 0;
        const std::uint64_t reserve = diskReserveFor(figures->total);
        if (freeNow < reserve || freeNow - reserve < bytes + kAheadRoom)
            return false;
        aheadAllowance_ = std::min(freeNow - reserve - kAheadRoom, kRecheckBytes);
    }
    aheadAllowance_ -= bytes;
    inFlight_ += bytes;
    ahead_ += bytes;
    return true;
}

void DiskSpaceGuard::aheadDone(std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    ahead_ -= std::min(bytes, ahead_);
}

void DiskSpaceGuard::landed(std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    inFlight_ -= std::min(bytes, inFlight_);
}

} // namespace km
