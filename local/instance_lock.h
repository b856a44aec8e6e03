// One manager at a time per home folder: the window and the command line both
// hold an exclusive advisory lock on a file in the data folder while they run.
// The system drops the lock when its holder ends in any way (even SIGKILL),
// so a lock file left behind never blocks a later start.
#pragma once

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
    // Takes the lock on dataFolder + "/manager.lock", creating the file. Throws
    // AnotherInstanceRunning when another process (or another lock object of
    // this one) holds it, FileError when the file cannot be opened or locked.
    explicit InstanceLock(const std::string& dataFolder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

} // namespace km
