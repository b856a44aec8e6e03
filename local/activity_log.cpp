/*
 * Writes log lines through one stdio stream, guarded by a mutex that each call on the log takes. A
 * null stream is the shared sign of "not open": open() may leave it so, and write() and close()
 * turn it into an EBADF error.
 */
#include "local/activity_log.h"

#include "local/text_codec.h"
#include "local/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace km {

namespace {

[[noreturn]] void raise(int code, const std::string& what) {
    throw IoError(code, what + ": " + std::strerror(code));
}

} // namespace

ActivityLog::~ActivityLog() {
    std::lock_guard lock(mutex_);
    if (file_)
        std::fclose(file_);
}

void ActivityLog::open(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // Kept before the attempt to open, so that the errors raised after a failed open still name
    // the file.
    path_ = path;
    // 0666 less the umask, truncated: one log per run.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd)
        return; // silent: the first write reports it
    file_ = ::fdopen(fd.get(), "w");
    if (!file_)
        return;
    fd.release(); // the stream owns it now
    // A small buffer, flushed at the end of every line.
    std::setvbuf(file_, nullptr, _IOFBF, 128);
}

void ActivityLog::write(std::string_view text) {
    // The log is UTF-8 whatever a caller hands in.
    const std::string line = toValidUtf8(text);
    std::lock_guard lock(mutex_);
    if (!file_)
        raise(EBADF, "Activity log not open for output [" + path_ + "]");
    std::size_t n = line.empty() ? 0 : std::fwrite(line.data(), 1, line.size(), file_);
    // The line feed is tried only when the whole text went out.
    bool ok = n == line.size() && std::fputc('\n', file_) != EOF;
    // A nonzero err is what marks the failure below, so EIO stands in when errno was left at 0.
    int err = ok ? 0 : (errno ? errno : EIO);
    // The flush runs even after a failed write, but the first error is the one reported.
    if (std::fflush(file_) != 0 && err == 0)
        err = errno ? errno : EIO;
    if (err != 0) {
        std::clearerr(file_);
        raise(err, "Cannot write activity log [" + path_ + "]");
    }
}

void ActivityLog::close() {
    std::lock_guard lock(mutex_);
    if (!file_)
        raise(EBADF, "Activity log not open [" + path_ + "]");
    int err = 0;
    if (std::fflush(file_) != 0)
        err = errno ? errno : EIO;
    if (std::fclose(file_) != 0 && err == 0)
        err = errno ? errno : EIO;
    // fclose ends the stream even when it fails, so the pointer must be dropped before anything is
    // raised; the destructor would otherwise close it again.
    file_ = nullptr;
    if (err != 0)
        raise(err, "Cannot close activity log [" + path_ + "]");
}

bool ActivityLog::isOpen() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

std::string ActivityLog::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

ActivityLog& programLog() {
    static ActivityLog log;
    return log;
}

void DLLog(std::string_view text) {
    programLog().write(text);
}

} // namespace km
