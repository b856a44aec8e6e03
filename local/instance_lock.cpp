#include "local/instance_lock.h"

#include "local/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace km {

namespace {

// Opens `path` and takes the exclusive lock on it; the descriptor. flock()
// belongs to the open file description: a second open of the same file in
// this process conflicts like another process would, and a child started
// later does not inherit it (close-on-exec).
UniqueFd lockedDescriptor(const std::string& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
    if (!fd)
        throw FileError("Cannot open file", path, errno);
    int result = 0;
    do {
        result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (errno == EWOULDBLOCK)
            throw AnotherInstanceRunning();
        throw FileError("Cannot lock file", path, errno);
    }
    return fd;
}

} // namespace

InstanceLock::InstanceLock(const std::string& dataFolder, const std::string& homeFolder)
    : path_(dataFolder + "/" + kInstanceLockName), fd_(lockedDescriptor(path_, O_RDWR | O_CREAT)) {
    if (!homeFolder.empty())
        homeFd_ = lockedDescriptor(homeFolder, O_RDONLY | O_DIRECTORY);
}

} // namespace km
