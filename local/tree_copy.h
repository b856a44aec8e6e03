// Copies a folder tree to another file system: files byte for byte with
// their permission bits and modification times, folders with theirs,
// symbolic links as links. Progress after every piece; a cancel request is
// heard between pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace km {

// What a tree holds, found before copying: the progress total and the
// space the copy needs.
struct TreeContents {
    struct Item {
        std::string relative; // below the root, "/"-separated, never empty
        enum class Kind { folder, file, link } kind = Kind::file;
        std::uint64_t size = 0; // files only
    };
    std::vector<Item> items; // a folder comes before what it holds
    std::uint64_t fileBytes = 0;
    std::uint64_t files = 0;
};

// Walks `root` without following links. Throws FileError for an entry that
// cannot be read, or that is no file, folder or link (a device, a FIFO).
TreeContents scanTree(const std::string& root);

struct CopyProgress {
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
};

// Thrown when the cancel request was heard; the caller removes the copy.
class CopyCancelled : public std::runtime_error {
public:
    CopyCancelled() : std::runtime_error("Cancelled") {}
};

struct CopyHooks {
    std::function<void(const CopyProgress&)> progress;
    std::function<bool()> cancelled;
};

// Copies the items of `contents` from `source` into the existing folder
// `target`. Throws FileError naming the file that failed, CopyCancelled.
void copyTree(const std::string& source, const std::string& target, const TreeContents& contents,
              const CopyHooks& hooks);

// The first item whose copy below `target` is missing, of another kind, or
// (a file) of another size; empty when every item matches.
std::string firstDifference(const std::string& target, const TreeContents& contents);

// Removes everything inside `folder`, keeping the folder itself.
void emptyFolder(const std::string& folder);

} // namespace km
