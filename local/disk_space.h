// Free space on the file system that holds a path, and the part of it that
// the manager leaves untouched (the reserve), so that filling a disk ends an
// install instead of the user's other programs.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace km {

// The most the manager keeps free on any file system: 256 MB (MiB).
inline constexpr std::uint64_t kDiskReserveCap = std::uint64_t{256} << 20;

// What a file system says of its size.
struct DiskFigures {
    std::uint64_t free = 0;  // bytes an unprivileged writer can still use
    std::uint64_t total = 0; // the file system's size in bytes
};

// Where the figures of the file system holding a path come from; nothing
// when it cannot be asked. Tests put known figures in place of the system's.
using DiskFiguresSource = std::function<std::optional<DiskFigures>(const std::string& path)>;

// The system's figures (statvfs: available and total blocks times fragment size).
std::optional<DiskFigures> systemDiskFigures(const std::string& path);

// Bytes an unprivileged writer can still use on the file system holding
// `path` (statvfs: available blocks times fragment size). Nothing when the
// file system cannot be asked (e.g. `path` does not exist).
std::optional<std::uint64_t> freeBytes(const std::string& path);

// Files on the file system holding `path` must stay below this many bytes:
// 4 GiB on FAT; -1 where no such limit is known.
std::int64_t fileSizeLimit(const std::string& path);
inline constexpr std::int64_t kFatFileSizeLimit = std::int64_t{4} << 30;

// The reserve of a file system of `totalBytes`: 256 MB, or 1 % of the file
// system when that is less.
std::uint64_t diskReserveFor(std::uint64_t totalBytes);

// The reserve of the file system holding `path`; 0 when it cannot be asked.
std::uint64_t diskReserve(const std::string& path);

inline constexpr const char* kNotEnoughDiskSpace = "Not enough disk space";

// kNotEnoughDiskSpace + `where` + " Needed: N MB, free: F MB", with the
// bytes needed rounded up and the free ones rounded down (1 MB = 10^6 bytes),
// so that the figures never look sufficient. `where` begins with a blank.
std::string notEnoughDiskSpaceText(std::string_view where, std::uint64_t needed, std::uint64_t free);

// Raised when a write would leave less than the reserve free.
class NotEnoughDiskSpace : public std::runtime_error {
public:
    NotEnoughDiskSpace() : std::runtime_error(kNotEnoughDiskSpace) {}
};

// Watches the writes of one file: claim() before each piece raises
// NotEnoughDiskSpace when the piece would bring the free space of the file
// system below its reserve. The file system is asked again at least every
// kRecheckBytes, so other writers on the same disk are noticed.
class DiskSpaceGuard {
public:
    static constexpr std::uint64_t kRecheckBytes = std::uint64_t{64} << 20;

    // `path`: the file being written or its folder.
    explicit DiskSpaceGuard(std::string path, DiskFiguresSource figures = systemDiskFigures)
        : path_(std::move(path)), figures_(std::move(figures)) {}

    // Safe from several threads that write to the same file system. Bytes
    // claimed count as used until landed() says they were written (or not):
    // the file system's free space shows them only then.
    void claim(std::uint64_t bytes);
    void landed(std::uint64_t bytes);

    // A claim for a file written ahead of its turn, which must not take the
    // room of the files before it: granted only while the file system has
    // kAheadRoom to spare beyond it and the files ahead hold at most half of
    // that; false otherwise (the file then waits for its turn). Asks the file
    // system again after kRecheckBytes of such claims. aheadDone() once such
    // a file is renamed or removed.
    static constexpr std::uint64_t kAheadRoom = std::uint64_t{256} << 20;
    bool claimAhead(std::uint64_t bytes);
    void aheadDone(std::uint64_t bytes);

private:
    std::string path_;
    DiskFiguresSource figures_;
    std::mutex mutex_;
    std::uint64_t allowance_ = 0;      // bytes known to fit without asking again, under mutex_
    std::uint64_t inFlight_ = 0;       // claimed, not yet landed, under mutex_
    std::uint64_t ahead_ = 0;          // of files written ahead, not yet done, under mutex_
    std::uint64_t aheadAllowance_ = 0; // ahead claims that fit without asking, under mutex_
};

} // namespace km
