/*
 * Writes a body through one stdio stream into a file whose current name is held in path_. write()
 * appends through the stream's buffer, writeAt() goes beneath it to the descriptor, and size_
 * follows both. The destructor unlinks path_ unless keepAs() or keep() has set kept_, so a body
 * abandoned by an exception is removed, a continued file included. Once close() has run, the
 * writing calls throw with EBADF.
 */
#include "transfer/download_file.h"

#include "local/file_io.h"
#include "local/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace km {

namespace {

// A new file under a random name with the modes the umask leaves of 0666,
// like every other file the program writes (mkstemp would make it 0600, and
// an archive carried to another user's computer unreadable there).
UniqueFd createUniqueFile(const std::string& folder, std::string& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Only a name already taken is worth another try; other errors return at once with errno
    // intact for the constructor to report.
    for (int attempt = 0; attempt < 64; ++attempt) {
        path = folder + "/" + std::string(kDownloadPrefix);
        // kLetters takes 63 bytes with its terminating NUL, so the minus one keeps the index
        // within 0 to 61.
        for (int i = 0; i < 6; ++i)
            path += kLetters[rng() % (sizeof kLetters - 1)];
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return UniqueFd();
}

} // namespace

DownloadFile::DownloadFile(const std::string& folder) {
    UniqueFd fd = createUniqueFile(folder, path_);
    if (!fd) {
        const int code = errno;
        throw FileError("Cannot create file", folder + "/" + std::string(kDownloadPrefix) + "XXXXXX", code);
    }
    file_ = fdopen(fd.get(), "wb");
    if (!file_) {
        const int code = errno;
        // A constructor that throws gets no destructor call, so the new file is removed here,
        // after errno was saved from these calls.
        fd.reset();
        ::unlink(path_.c_str());
        throw FileError("Cannot open file", path_, code);
    }
    fd.release(); // the stream owns it now
}

DownloadFile::DownloadFile(Continue, const std::string& path) : path_(path) {
    // Never through a link, and never waiting on a FIFO: only a regular file
    // is appended to.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        throw FileError("Cannot open file", path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw FileError("Cannot open file", path, EINVAL, "Not a regular file");
    // This mode neither truncates the file nor forces writes to its end, which writeAt() relies on
    // for its offsets.
    file_ = fdopen(fd.get(), "r+b");
    if (file_)
        fd.release(); // the stream owns it now
    if (!file_ || std::fseek(file_, 0, SEEK_END) != 0) {
        const int code = errno;
        if (file_)
            std::fclose(file_);
        throw FileError("Cannot open file", path, code);
    }
    const long end = std::ftell(file_);
    size_ = end < 0 ? 0 : static_cast<std::int64_t>(end);
}

DownloadFile::~DownloadFile() {
    if (file_)
        std::fclose(file_);
    if (!kept_)
        ::unlink(path_.c_str());
}

void DownloadFile::write(const char* data, std::size_t size) {
    if (!file_)
        throw FileError("Cannot write file", path_, EBADF);
    if (std::fwrite(data, 1, size, file_) != size)
        throw FileError("Cannot write file", path_, errno);
    size_ += static_cast<std::int64_t>(size);
}

void DownloadFile::flush() {
    if (!file_ || std::fflush(file_) != 0)
        throw FileError("Cannot write file", path_, file_ ? errno : EBADF);
}

void DownloadFile::writeAt(std::int64_t offset, const char* data, std::size_t size) {
    // Buffered bytes must land first, or a later flush could overwrite this piece. It also throws
    // when the stream is closed, before fileno() would see a null pointer.
    flush();
    if (const int err = writeAll(::fileno(file_), data, size, offset); err != 0)
        throw FileError("Cannot write file", path_, err);
    // With 400 bytes present, 50 bytes at offset 100 leave 400, while 50 at 380 give 430.
    size_ = std::max(size_, offset + static_cast<std::int64_t>(size));
}

void DownloadFile::close() {
    if (!file_)
        return;
    std::FILE* file = file_;
    // Cleared before anything can fail: fclose() ends the stream even on error, and the destructor
    // must not close it again.
    file_ = nullptr;
    const bool flushed = std::fflush(file) == 0;
    const int code = errno;
    if (std::fclose(file) != 0 || !flushed)
        throw FileError("Cannot write file", path_, flushed ? errno : code);
}

void DownloadFile::keepAs(const std::string& target) {
    // A failed last write throws here, before the rename, so target stays untouched and the
    // destructor removes the file.
    close();
    if (std::rename(path_.c_str(), target.c_str()) != 0)
        throw FileError("Cannot create file", target, errno);
    kept_ = true;
}

void DownloadFile::moveTo(const std::string& target) {
    if (std::rename(path_.c_str(), target.c_str()) != 0)
        throw FileError("Cannot create file", target, errno);
    path_ = target;
}

void DownloadFile::restart() {
    // Flushing first keeps old buffered bytes from landing after the cut; without the seek the
    // next write would leave a gap of zeros.
    if (!file_ || std::fflush(file_) != 0 || ::ftruncate(::fileno(file_), 0) != 0 ||
        std::fseek(file_, 0, SEEK_SET) != 0)
        throw FileError("Cannot write file", path_, file_ ? errno : EBADF);
    size_ = 0;
}

bool DownloadFile::keep() {
    // Set before close(), so that the file stays even when its last bytes fail.
    kept_ = true;
    try {
        close();
        return true;
    } catch (const FileError&) {
        return false;
    }
}

std::string DownloadFile::readAll() {
    close();
    return readWholeFile(path_);
}

} // namespace km
