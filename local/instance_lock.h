// One manager at a time per home folder: the window and the command line both
// hold an exclusive advisory lock on a file in the data folder, and on the
// home folder itself, while they run. Uninstall removes the data folder with
// its lock file while the manager runs on; the home folder stays, so its lock
// keeps a second manager out until the first one ends. The system drops the
// locks when their holder ends in any way (even SIGKILL), so a lock file left
// behind never blocks a later start.
#pragma once

#include "local/unique_fd.h"

#include <stdexcept>
#include <string>

namespace km {

// The file the lock is taken on, in the data folder.
inline constexpr const char* kInstanceLockName = "manager.lock";

// Shown by the window and printed by the command line when the lock is held.
inline constexpr const char* kAnotherInstanceMessage =
    "Another Korvane Manager is already running for this user. Close it and try again.";

// Thrown with kAnotherInstanceMessage.
class AnotherInstanceRunning : public std::runtime_error {
public:
    AnotherInstanceRunning() : std::runtime_error(kAnotherInstanceMessage) {}
};

class InstanceLock {
public:
    // Takes the lock on dataFolder + "/manager.lock", creating the file, then
    // on homeFolder (none when it is empty). Throws AnotherInstanceRunning
    // when another process (or another lock object of this one) holds either,
    // FileError when one cannot be opened or locked.
    InstanceLock(const std::string& dataFolder, const std::string& homeFolder);
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    // Closing the last descriptor releases its lock; the file stays, empty,
    // and means nothing without a holder.
    UniqueFd fd_;
    UniqueFd homeFd_;
};

} // namespace km
