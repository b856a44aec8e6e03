// A download on its way to disk: a temporary file in the target folder that
// becomes the archive only when the run decides to keep it. A file that is
// not kept is removed when the object goes.
//
// A download that may be resumed later is moved to a name of its own while
// it is written (moveTo), and keeps it when the transfer ends early (keep).
#pragma once

#include "local/file_io.h"
#include "transfer/http_client.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace km {

// How the temporary file of a download in progress is named.
inline constexpr std::string_view kDownloadPrefix = kDownloadTempStart;

class DownloadFile : public ByteSink {
public:
    // Creates an empty temporary file in `folder`. Throws FileError.
    explicit DownloadFile(const std::string& folder);
    // Opens the existing file `path` to write after its last byte. Throws FileError.
    struct Continue {};
    DownloadFile(Continue, const std::string& path);
    ~DownloadFile() override;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    void write(const char* data, std::size_t size) override; // throws FileError
    // Hands what was written to the file, for a reader of its path. Throws FileError.
    void flush();
    // Writes at `offset`, extending the file as needed; for a file built
    // from pieces in any order. Throws FileError.
    void writeAt(std::int64_t offset, const char* data, std::size_t size);
    std::int64_t size() const { return size_; }
    const std::string& path() const { return path_; }

    // Closes the file and renames it to `target`, replacing what is there.
    void keepAs(const std::string& target);
    // Renames the open file to `target`; writing goes on. Throws FileError.
    void moveTo(const std::string& target);
    // Empties the file; writing starts again at its first byte. Throws FileError.
    void restart();
    // Closes the file and leaves it where it is. False when its last bytes
    // could not be written (what is on disk stays a prefix of the body).
    bool keep();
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
