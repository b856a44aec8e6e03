// A download on its way to disk: a temporary file in the target folder that
// becomes the archive only when the run decides to keep it. A file that is
// not kept is removed when the object goes.
#pragma once

#include "transfer/http_client.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace km {

class DownloadFile : public ByteSink {
public:
    // Creates an empty temporary file in `folder`. Throws FileError.
    explicit DownloadFile(const std::string& folder);
    ~DownloadFile() override;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    void write(const char* data, std::size_t size) override; // throws FileError
    std::int64_t size() const { return size_; }
    const std::string& path() const { return path_; }

    // Closes the file and renames it to `target`, replacing what is there.
    void keepAs(const std::string& target);
    // Closes the file and returns its bytes (for small bodies).
    std::string readAll();

private:
    void close();

    std::string path_;
    std::FILE* file_ = nullptr;
    std::int64_t size_ = 0;
    bool kept_ = false;
};

} // namespace km
