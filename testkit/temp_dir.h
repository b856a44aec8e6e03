// A fresh folder under the system's temporary folder for one test or fixture,
// removed with everything in it on destruction.
#pragma once

#include "local/file_io.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace km::test {

class TempDir {
public:
    // The folder's name is `prefix` and six random characters. Throws FileError.
    explicit TempDir(const std::string& prefix = "km-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) {
            throw FileError("Cannot create folder", pattern, errno);
        }
        path_ = pattern;
    }
    ~TempDir() { removeTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string sub(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

} // namespace km::test
