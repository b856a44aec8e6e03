// File system helpers shared by every part of the manager. Errors are
// FileError exceptions whose message names the path and the system's reason.
#pragma once

#include "local/unique_fd.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace km {

class FileError : public std::runtime_error {
public:
    // verb: what failed, e.g. "Cannot open file", "Cannot create file".
    // Message: verb + " \"" + path + "\". " + strerror(code)
    FileError(std::string_view verb, const std::string& path, int code);
    // The same with a reason of the program's own in place of strerror(code).
    FileError(std::string_view verb, const std::string& path, int code, std::string_view reason);
    const std::string& path() const { return path_; }
    int code() const { return code_; }

private:
    std::string path_;
    int code_;
};

std::string readWholeFile(const std::string& path); // throws FileError

// Opens `path` for reading when it is a regular file (links followed) and
// stores its size in `size`. A folder, FIFO, device or socket fails at once,
// without waiting for a writer or a device. Throws
// FileError("Cannot open file", shownPath, ...).
UniqueFd openRegularFile(const std::string& path, const std::string& shownPath, std::uint64_t& size);

// Writes `bytes` to a temporary file in the same folder and renames it over
// `path`, so a reader never sees half a file. The temporary name is short, so
// any file name the file system accepts can be written. An existing symbolic
// link at `path` is replaced, never followed. Throws FileError naming `path`.
void writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode = 0666);

// A file written piece by piece under a temporary name in its target's
// folder; commit() renames it over the target. Until then the target is
// untouched, and a writer destroyed without commit() removes its temporary
// file. Errors are FileError naming the target.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::string path, unsigned mode = 0666); // "Cannot create file"
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(std::string_view bytes); // "Cannot write file"
    void flushToDisk();                 // fsync: "Cannot write file"
    void commit();                      // "Cannot write file"

    const std::string& path() const { return path_; }
    const std::string& tempPath() const { return temp_; }

private:
    void discard();

    std::string path_;
    std::string temp_;
    UniqueFd fd_;
};

// True for a name that the writers above give their temporary files.
bool isTemporaryWriteName(std::string_view name);
// Removes from `folder` (not from folders below it) the regular files named
// as the writers above name their temporary files: what a write left when the
// process died before its rename. Links and anything else stay; errors are
// ignored (a file that stays only takes space). Only while nothing of this
// process writes into `folder`.
void removeLeftoverTemporaries(const std::string& folder);

// writeFileAtomic that survives a power cut: the bytes reach the disk before
// the rename, and the rename before it returns. Throws FileError.
void writeFileDurable(const std::string& path, std::string_view bytes);

bool pathExists(const std::string& path); // anything, links not followed
bool fileExists(const std::string& path); // a regular file (links followed)
bool dirExists(const std::string& path);  // a folder (links followed)
bool makeDirs(const std::string& path);   // with missing parents; true when the folder exists afterwards
bool removeTree(const std::string& path); // recursive; false when nothing was removed or it failed

} // namespace km
