#include "transfer/download_file.h"

#include "local/file_io.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace km {

DownloadFile::DownloadFile(const std::string& folder) {
    std::string pattern = folder + "/.download-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        throw FileError("Cannot create file", pattern, errno);
    path_ = name.data();
    file_ = fdopen(fd, "wb");
    if (!file_) {
        const int code = errno;
        ::close(fd);
        ::unlink(path_.c_str());
        throw FileError("Cannot open file", path_, code);
    }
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

void DownloadFile::close() {
    if (!file_)
        return;
    std::FILE* file = file_;
    file_ = nullptr;
    const bool flushed = std::fflush(file) == 0;
    const int code = errno;
    if (std::fclose(file) != 0 || !flushed)
        throw FileError("Cannot write file", path_, flushed ? errno : code);
}

void DownloadFile::keepAs(const std::string& target) {
    close();
    if (std::rename(path_.c_str(), target.c_str()) != 0)
        throw FileError("Cannot create file", target, errno);
    kept_ = true;
}

std::string DownloadFile::readAll() {
    close();
    return readWholeFile(path_);
}

} // namespace km
