// What the package installer needs from its caller: the folders, the log, the
// current-step text, the error list and the privileged runner. The service
// thread provides it in the program; tests provide their own.
#pragma once

#include "install/package_notice.h"
#include "local/activity_log.h"
#include "local/disk_space.h"
#include "local/folders.h"
#include "platform/privileged_runner.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace km {

class InstallReporter {
public:
    virtual ~InstallReporter() = default;
    virtual void setLastAction(std::string_view text) = 0; // cut to 255 characters by the holder
    virtual std::string lastAction() const = 0;
    virtual void addError(std::string_view line) = 0; // appends CR LF + line
    // A notice for the package being installed (kept files, entries not placed).
    virtual void addNotice(PackageNotice notice) = 0;
};

// Entries that inflate to more than this many bytes (or whose compressed
// bytes exceed half of it) are inflated piece by piece straight into their
// file; smaller ones whole in memory, which is faster.
inline constexpr std::size_t kStreamThreshold = std::size_t{16} << 20;
// Entries inflated whole ahead of their turn (compressed and inflated bytes)
// stay within this many bytes in all, so that memory stays flat whatever the
// package holds.
inline constexpr std::size_t kInflateBudget = std::size_t{48} << 20;

struct InstallContext {
    const Folders& folders;
    ActivityLog& log;
    InstallReporter& reporter;
    platform::PrivilegedRunner& privileged;
    std::size_t streamThreshold = kStreamThreshold;
    DiskFiguresSource diskFigures = systemDiskFigures;
    std::size_t inflateBudget = kInflateBudget;
    unsigned inflateThreads = 0; // 0: as many as the cores, at most 8
    // The service thread's stop flag: set, the installer stops before the
    // next entry. Null: nothing stops it.
    const std::atomic<bool>* stop = nullptr;
};

} // namespace km
