// File system helpers shared by every part of the manager. Errors are
// FileError exceptions whose message names the path and the system's reason.
#pragma once

#include "local/unique_fd.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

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

// The program's one read loop and one write loop: each goes on where a signal
// cut a call short (EINTR) or a call moved fewer bytes than asked.
//
// Reads into `buffer` until `size` bytes are there or the file ends; from
// `offset` (pread) when it is not negative, else from the file's position.
// Returns the bytes read, or -1 with errno set when a read fails.
ssize_t readFull(int fd, char* buffer, std::size_t size, std::int64_t offset = -1);
// Writes all `size` bytes of `data`; at `offset` (pwrite) when it is not
// negative, else at the file's position. Returns 0, or the errno of the write
// that failed (EIO for one that took no byte).
int writeAll(int fd, const char* data, std::size_t size, std::int64_t offset = -1);

// readFull that throws: `size` bytes, fewer only at the end of the file; 0 at
// the end. Throws FileError("Cannot read file", shownPath, ...).
std::size_t readPiece(const UniqueFd& fd, char* buffer, std::size_t size, const std::string& shownPath);

// Writes `bytes` to a temporary file in the same folder and renames it over
// `path`, so a reader never sees half a file. The temporary name is short, so
// any file name the file system accepts can be written. An existing symbolic
// link at `path` is replaced, never followed. Throws FileError naming `path`.
void writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode = 0666);

// Which file a name leads to (all zero: not known).
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
};

// A file written piece by piece under a temporary name in its target's
// folder; commit() renames it over the target. Until then the target is
// untouched, and a writer destroyed without commit() removes its temporary
// file. Errors are FileError naming the target.
// Unnamed::first: the file is made without a name where the file system
// allows it, and is linked straight to its target by commitIfFree(); it is
// given a temporary name only when it must wait (close(), commit()).
class AtomicFileWriter {
public:
    enum class Unnamed { no, first };
    explicit AtomicFileWriter(std::string path, unsigned mode = 0666,
                              Unnamed unnamed = Unnamed::no); // "Cannot create file"
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(std::string_view bytes); // "Cannot write file"
    void flushToDisk();                 // fsync: "Cannot write file"
    // Closes the temporary file, which stays until commit() or the end of
    // the writer: a file that waits for its turn holds no descriptor. A
    // second call does nothing.
    void close();  // "Cannot write file"
    void commit(); // "Cannot write file"
    // Puts the file under its name only when nothing stands there, file or
    // link (a link or rename that replaces nothing), and says which file it
    // is now. Nothing leaves it closed under its temporary name, for
    // commit() or the end of the writer: something stands there, or the
    // file system has no such rename.
    std::optional<FileId> commitIfFree(); // "Cannot write file"

    const std::string& path() const { return path_; }
    const std::string& tempPath() const { return temp_; }

private:
    void discard();
    // Gives a file without a name its temporary name.
    void nameTemp();

    std::string path_;
    std::string temp_;
    UniqueFd fd_;
    bool closed_ = false;  // by close(), the temporary file still there
    bool unnamed_ = false; // open, and no name leads to it yet
};

// writeFileAtomic that survives a power cut: the bytes reach the disk before
// the rename, and the rename before it returns. Throws FileError.
void writeFileDurable(const std::string& path, std::string_view bytes);

// The names of the temporary files above (".km" + 12 hex digits + ".tmp"):
// any one left in a folder is a write that a kill cut short.
bool isOwnTempName(std::string_view fileName);
// How a download in progress is named while it is written: this start and
// the six letters or digits mkstemp puts in place of "XXXXXX".
inline constexpr std::string_view kDownloadTempStart = ".download-";
bool isDownloadTempName(std::string_view fileName);
// Removes the regular files of `folder` (not below it) with such a name; a
// link of such a name stays. Whether a folder reached through a link may be
// swept is the caller's to decide. Returns how many went.
std::size_t removeOwnTempFiles(const std::string& folder);

// What a path names. The ...NoFollow checks look at the path itself (lstat):
// a link to a folder is a link, not a folder. fileExists and dirExists follow
// links.
bool pathExists(const std::string& path);            // anything, links not followed
bool isFolderNoFollow(const std::string& path);      // a folder itself, not a link to one
bool isRegularFileNoFollow(const std::string& path); // a regular file itself, not a link to one
bool isLinkNoFollow(const std::string& path);        // a symbolic link (to anything, or dangling)
bool fileExists(const std::string& path);            // a regular file (links followed)
bool dirExists(const std::string& path);             // a folder (links followed)
bool makeDirs(const std::string& path);   // with missing parents; true when the folder exists afterwards
bool removeTree(const std::string& path); // recursive; false when nothing was removed or it failed

} // namespace km
