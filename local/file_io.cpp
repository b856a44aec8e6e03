#include "local/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace km {

namespace {

std::string describe(std::string_view verb, const std::string& path, int code) {
    std::string msg(verb);
    msg += " \"";
    msg += path;
    msg += "\". ";
    msg += std::strerror(code);
    return msg;
}

// Writes all of `bytes` to `fd`, retrying short writes. Returns 0 or an errno.
int writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

FileError::FileError(std::string_view verb, const std::string& path, int code)
    : std::runtime_error(describe(verb, path, code)), path_(path), code_(code) {}

std::string readWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError("Cannot open file", path, errno);
    std::string data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw FileError("Cannot open file", path, EISDIR);
    }
    if (st.st_size > 0)
        data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            throw FileError("Cannot read file", path, err);
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

void writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
    AtomicFileWriter file(path, mode);
    file.write(bytes);
    file.commit();
}

AtomicFileWriter::AtomicFileWriter(std::string path, unsigned mode) : path_(std::move(path)) {
    // The temporary file lives in the target's folder so the rename stays on
    // one file system and is atomic.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
        temp_ = path_ + suffix;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ < 0 && errno != EEXIST)
            throw FileError("Cannot create file", path_, errno);
    }
    if (fd_ < 0)
        throw FileError("Cannot create file", path_, EEXIST);
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

void AtomicFileWriter::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(temp_.c_str());
    }
}

void AtomicFileWriter::write(std::string_view bytes) {
    if (fd_ < 0)
        throw FileError("Cannot write file", path_, EBADF);
    const int err = writeAll(fd_, bytes);
    if (err != 0) {
        discard();
        throw FileError("Cannot write file", path_, err);
    }
}

void AtomicFileWriter::commit() {
    if (fd_ < 0)
        throw FileError("Cannot write file", path_, EBADF);
    int err = 0;
    if (::close(fd_) != 0)
        err = errno;
    fd_ = -1;
    if (err == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp_.c_str());
        throw FileError("Cannot write file", path_, err);
    }
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool dirExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirs(const std::string& path) {
    if (path.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return dirExists(path);
}

bool removeTree(const std::string& path) {
    if (path.empty())
        return false;
    std::error_code ec;
    auto removed = std::filesystem::remove_all(path, ec);
    return !ec && removed > 0;
}

} // namespace km
