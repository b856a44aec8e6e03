// An archive of a portable download folder taken into the staging folder:
// copied under a temporary name while it is hashed, and put in place only
// when its SHA-256 is the one the folder's catalogue names.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace km {

enum class FolderArchiveCopy { Copied, SizeMismatch, Mismatch, Cancelled };

// Copies `source` to `target` (temporary file and rename); `copied` hears the
// bytes so far, `beforeRename` comes once the hash is proven. A source of
// another size than `expectedSize` is refused before anything is read.
// `target` is left as it was unless the result is Copied. Throws FileError
// naming the file that failed.
FolderArchiveCopy copyCheckedArchive(const std::string& source, const std::string& target,
                                     std::int64_t expectedSize, const std::string& expectedSha256Hex,
                                     const std::atomic<bool>& cancel,
                                     const std::function<void(std::int64_t copied)>& copied,
                                     const std::function<void()>& beforeRename);

} // namespace km
