// Copies a folder tree to another file system, keeping what a rename would
// keep: files byte for byte with their holes, FIFOs and device nodes made
// anew, symbolic links as links; for each of them its permission bits, owner
// (where permitted), modification time and extended attributes. A socket
// cannot be copied and stays. Progress after every piece; a cancel request
// is heard between pieces.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace km {

// What a tree holds, found before copying: the progress total and the
// space the copy needs.
struct TreeContents {
    struct Item {
        std::string relative; // below the root, "/"-separated, never empty
        // A node is a FIFO or a device; a socket is listed but never copied.
        enum class Kind { folder, file, link, node, socket } kind = Kind::file;
        std::uint64_t size = 0;   // files only
        struct timespec mtime {}; // a change while a copy runs shows here
    };
    std::vector<Item> items;     // a folder comes before what it holds
    std::uint64_t fileBytes = 0; // the files' sizes
    std::uint64_t diskBytes = 0; // what their data takes, holes left out
    std::uint64_t files = 0;
};

// Walks `root` without following links. Throws FileError for an entry that
// cannot be read.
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

// What copyTree wrote into a file: its size and the ContentSum of its
// bytes. Not known when the original got shorter than what was read of it
// while it was copied: the copy was then cut after it was written.
struct WrittenFile {
    std::uint64_t size = 0;
    std::uint64_t sum = 0;
    bool known = true;
};
using WrittenFiles = std::map<std::string, WrittenFile, std::less<>>; // by relative path

// Copies the items of `contents` from `source` into the existing folder
// `target`; a folder that is there already is kept. Throws FileError naming
// the file that failed, CopyCancelled.
// Each item it creates is added to `made` (relative, in order), when given;
// what it writes into each file is set in `written`, when given.
void copyTree(const std::string& source, const std::string& target, const TreeContents& contents,
              const CopyHooks& hooks, std::vector<std::string>* made = nullptr,
              WrittenFiles* written = nullptr);

// Removes what copyTree listed in `made` below `target`, innermost first:
// files and links, then folders left empty.
void removeMade(const std::string& target, const std::vector<std::string>& made);

// The first item whose copy below `target` is missing, of another kind, or
// (a file) of another size than `contents` says and not what `written` says
// was written into it: the copy was damaged. Empty when every item matches.
// A file whose copy holds just what was written, but not of the size the
// scan saw, changed while it was copied: it is added to `changed`, and so is
// one whose written bytes are not known. What copyTree leaves out (sockets,
// FIFOs and devices it may not make) is not looked for.
std::string firstDifference(const std::string& target, const TreeContents& contents,
                            const WrittenFiles& written, std::vector<std::string>& changed);

// The text of the link `path`; empty when it is no link or cannot be read.
std::string linkText(const std::string& path);

// The items of `now` that `before` lacks or has of another kind, size or
// modification time, in the order of `now`.
TreeContents changedItems(const TreeContents& before, const TreeContents& now);

// Whether the file `copy` holds the bytes of the file `original`, or (with
// `prefix`) the first bytes of it, as a copy cut short does. Links are not
// followed; anything but two regular files differs.
bool sameBytes(const std::string& original, const std::string& copy, bool prefix = false);

// Removes below `drop` what is a copy of the same path below `keep`: files of
// the same bytes (or, with `partialCopies`, a first part of them), links of
// the same text, FIFOs and devices of the same kind; then folders left
// empty. A file that changes while it is compared stays. Links are never followed and
// `drop` itself stays. Returns what stays below `drop` (files and links,
// relative), which is never removed.
std::vector<std::string> removeCopies(const std::string& keep, const std::string& drop, bool partialCopies);

// What stays below `drop` after removeCopies, by why it stays.
struct KeptEntries {
    std::vector<std::string> differing;  // files and links that differ from their copy or have none
    std::vector<std::string> uncopied;   // sockets, FIFOs and devices without a copy
    std::vector<std::string> sameAsCopy; // their copy is the same: the removal failed
};

// Sorts what is below `drop` (folders left out) against `keep`, nothing removed.
KeptEntries keptEntries(const std::string& keep, const std::string& drop);

} // namespace km
