#include "local/instance_lock.h"

#include "local/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace km {

InstanceLock::InstanceLock(const std::string& dataFolder) : path_(dataFolder + "/" + kInstanceLockName) {
    // flock() belongs to the open file description: a second open of the same
    // file in this process conflicts like another process would, and a child
    // started later does not inherit it (close-on-exec).
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw FileError("Cannot open file", path_, errno);
    int result = 0;
    do {
        result = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int code = errno;
        ::close(fd_);
        fd_ = -1;
        if (code == EWOULDBLOCK)
            throw AnotherInstanceRunning();
        throw FileError("Cannot lock file", path_, code);
    }
}

InstanceLock::~InstanceLock() {
    // Closing the last descriptor releases the lock; the file stays, empty,
    // and means nothing without a holder.
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace km
