/*
 * Reads, writes, sweeps and examines files through POSIX calls, turning failures of reading and
 * writing into exceptions that carry the errno. The atomic writer is a small state machine: its
 * file is open without a name, open under a temporary name, or closed under that name, and its two
 * flags and descriptor tell which. Writing needs an open descriptor; committing works from each of
 * the three states and leaves nothing for the destructor to remove. The temporary names made here
 * follow one fixed pattern, by which the folder sweep later recognizes leftovers.
 */
#include "local/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace km {

namespace {

std::string describe(std::string_view verb, const std::string& path, std::string_view reason) {
    std::string msg(verb);
    msg += " \"";
    msg += path;
    msg += "\". ";
    msg += reason;
    return msg;
}

constexpr std::string_view kTempStart = ".km";
constexpr std::string_view kTempEnd = ".tmp";
constexpr std::size_t kTempDigits = 12;

// Tries `make` with a new short random name beside `path` (kept in `tmp`)
// until one is not taken. Returns what `make` returns, -1 with errno set.
template <typename Make> int withTempNameBeside(const std::string& path, std::string& tmp, Make make) {
    // One generator per thread, so names are drawn without a lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[32];
        // Shifting 64 random bits right by 16 leaves 48, which are exactly 12 hex digits once
        // padded with zeros. The name is 19 characters long and must keep matching
        // isOwnTempName().
        std::snprintf(name, sizeof name, "%s%0*llx%s", kTempStart.data(), static_cast<int>(kTempDigits),
                      static_cast<unsigned long long>(rng() >> 16), kTempEnd.data());
        tmp = folder + name;
        const int result = make(tmp);
        // Only a name already taken is worth another draw; any other error would come back with
        // each name, so it goes to the caller with errno untouched.
        if (result >= 0 || errno != EEXIST)
            return result;
    }
    errno = EEXIST;
    return -1;
}

// A new, empty file beside `path` under a short random name, created with
// `mode` (less the umask) and never an existing file; its name goes to `tmp`.
// Returns the descriptor or -1 with errno set.
int createTempBeside(const std::string& path, unsigned mode, std::string& tmp) {
    // O_EXCL makes the open fail on a taken name, even a dangling link, which is what drives the
    // retry with a new one.
    return withTempNameBeside(path, tmp, [mode](const std::string& name) {
        return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    });
}

// A file without a name is given one through its descriptor's entry in
// /proc; without /proc every file is made with a name.
bool canLinkDescriptors() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

std::string descriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Gives the file open as `fd` the name `path` when nothing has it: by the
// descriptor itself where the kernel allows it to the file's opener (a short
// path), else through /proc.
int linkDescriptor(int fd, const std::string& path) {
    static std::atomic<int> byDescriptor{-1}; // -1 not known yet, 0 refused, 1 allowed
    if (byDescriptor.load(std::memory_order_relaxed) != 0) {
        if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
            byDescriptor.store(1, std::memory_order_relaxed);
            return 0;
        }
        // ENOENT and EPERM can mean that the kernel refuses this way of linking, so they lead on
        // to /proc. Once a link by descriptor has worked they are genuine errors. EEXIST is
        // returned at once, as the callers act on it.
        if ((errno != ENOENT && errno != EPERM) || byDescriptor.load(std::memory_order_relaxed) == 1)
            return -1;
    }
    // The /proc entry is itself a symbolic link; without AT_SYMLINK_FOLLOW the call would try to
    // link that entry instead of the open file.
    const int linked =
        ::linkat(AT_FDCWD, descriptorPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    if (linked == 0)
        byDescriptor.store(0, std::memory_order_relaxed);
    return linked;
}

} // namespace

bool isOwnTempName(std::string_view name) {
    if (name.size() != kTempStart.size() + kTempDigits + kTempEnd.size() || !name.starts_with(kTempStart) ||
        !name.ends_with(kTempEnd))
        return false;
    // Lower case only, as "%llx" prints it: ".km00000000002a.tmp" matches, the same name with "2A"
    // does not.
    const std::string_view digits = name.substr(kTempStart.size(), kTempDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isDownloadTempName(std::string_view name) {
    constexpr std::size_t kLetters = 6;
    if (name.size() != kDownloadTempStart.size() + kLetters || !name.starts_with(kDownloadTempStart))
        return false;
    const std::string_view letters = name.substr(kDownloadTempStart.size());
    return std::all_of(letters.begin(), letters.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// The name and the file type are the only signs looked at, so a temporary file that a writer still
// uses in this folder would be removed as well.
std::size_t removeOwnTempFiles(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // On success the stream owns the descriptor, and closedir() closes it; only on failure must it
    // be closed here.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return 0;
    }
    // Names are gathered first and removed afterwards, so the folder does not change while it is
    // being read.
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir))
        if (isOwnTempName(entry->d_name))
            found.emplace_back(entry->d_name);
    std::size_t removed = 0;
    for (const std::string& name : found) {
        struct stat st {};
        // Checked and removed relative to the open folder, so renaming the folder meanwhile does
        // not lead to another one. Files that cannot be removed are simply not counted.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            ::unlinkat(fd, name.c_str(), 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

FileError::FileError(std::string_view verb, const std::string& path, int code)
    : FileError(verb, path, code, std::strerror(code)) {}

FileError::FileError(std::string_view verb, const std::string& path, int code, std::string_view reason)
    : std::runtime_error(describe(verb, path, reason)), path_(path), code_(code) {}

UniqueFd openRegularFile(const std::string& path, const std::string& shownPath, std::uint64_t& size) {
    // Non-blocking, so that a FIFO does not wait here for a writer; only a
    // regular file is read afterwards, where the flag changes nothing.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        throw FileError("Cannot open file", shownPath, errno);
    struct stat st {};
    // The descriptor is examined, not the path, so the type and size belong to the very file that
    // will be read, even if the name now leads elsewhere.
    if (::fstat(fd.get(), &st) != 0)
        throw FileError("Cannot open file", shownPath, errno);
    if (S_ISREG(st.st_mode)) {
        size = static_cast<std::uint64_t>(st.st_size);
        return fd;
    }
    if (S_ISDIR(st.st_mode))
        throw FileError("Cannot open file", shownPath, EISDIR);
    throw FileError("Cannot open file", shownPath, EINVAL, "Not a regular file");
}

// With offset 100 and size 50, a first call that yields 30 bytes is followed by one for 20 bytes
// at offset 130. An error after some bytes still returns -1, so the count of those already read is
// lost to the caller.
ssize_t readFull(int fd, char* buffer, std::size_t size, std::int64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = offset < 0 ? ::read(fd, buffer + done, size - done)
                                     : ::pread(fd, buffer + done, size - done,
                                               static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int writeAll(int fd, const char* data, std::size_t size, std::int64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = offset < 0 ? ::write(fd, data + done, size - done)
                                     : ::pwrite(fd, data + done, size - done,
                                                static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing would otherwise repeat forever, hence EIO.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::size_t readPiece(const UniqueFd& fd, char* buffer, std::size_t size, const std::string& shownPath) {
    const ssize_t n = readFull(fd.get(), buffer, size);
    if (n < 0)
        throw FileError("Cannot read file", shownPath, errno);
    return static_cast<std::size_t>(n);
}

std::string readWholeFile(const std::string& path) {
    std::uint64_t size = 0;
    const UniqueFd fd = openRegularFile(path, path, size);
    std::string data;
    // The size is only a hint for the buffer. The loop below reads until the end, so a file that
    // grew, or one that reports size 0 as many in /proc do, is still read whole.
    data.reserve(static_cast<std::size_t>(size));
    char buf[65536];
    while (const std::size_t n = readPiece(fd, buf, sizeof buf, path))
        data.append(buf, n);
    return data;
}

void writeFileAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
    AtomicFileWriter file(path, mode);
    file.write(bytes);
    file.commit();
}

AtomicFileWriter::AtomicFileWriter(std::string path, unsigned mode, Unnamed unnamed)
    : path_(std::move(path)) {
    if (unnamed == Unnamed::first && canLinkDescriptors()) {
        // A file of the folder that no name leads to: making it touches no
        // entry of the folder, and a kill leaves nothing behind.
        const std::size_t slash = path_.rfind('/');
        // The trailing slash stays, so "/a" gives "/" and not an empty string; a bare name means
        // the current folder.
        const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
        fd_.reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        // From here on this flag tells discard() that there is no name to unlink and the
        // committing methods that one must still be given.
        unnamed_ = static_cast<bool>(fd_);
        if (unnamed_)
            return;
        // A file system without such files: one with a name, as below.
    }
    // The temporary file lives in the target's folder so the rename stays on
    // one file system and is atomic.
    fd_.reset(createTempBeside(path_, mode, temp_));
    if (!fd_)
        throw FileError("Cannot create file", path_, errno);
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

void AtomicFileWriter::discard() {
    if (unnamed_) {
        fd_.reset(); // the file goes with its last descriptor
        unnamed_ = false;
        return;
    }
    // After a commit the descriptor is gone and the flag is cleared, so the destructor unlinks
    // nothing. This also makes a second call harmless.
    if (fd_ || closed_) {
        fd_.reset();
        closed_ = false;
        ::unlink(temp_.c_str());
    }
}

void AtomicFileWriter::write(std::string_view bytes) {
    if (!fd_)
        throw FileError("Cannot write file", path_, EBADF);
    const int err = writeAll(fd_.get(), bytes.data(), bytes.size());
    // The error was returned as a value, so the clean-up cannot overwrite it. After a failure the
    // writer is spent: later calls throw with EBADF.
    if (err != 0) {
        discard();
        throw FileError("Cannot write file", path_, err);
    }
}

void AtomicFileWriter::flushToDisk() {
    if (!fd_ || ::fsync(fd_.get()) != 0) {
        // errno is saved before discard(), whose own system calls may change it. The flush has to
        // come before close() or commit(), which give up the descriptor.
        const int err = !fd_ ? EBADF : errno;
        discard();
        throw FileError("Cannot write file", path_, err);
    }
}

// The flush comes before the rename because otherwise a power cut could leave the new name on a
// file whose bytes never reached the disk.
void writeFileDurable(const std::string& path, std::string_view bytes) {
    AtomicFileWriter file(path);
    file.write(bytes);
    file.flushToDisk();
    file.commit();
    // The rename itself is recorded in the folder.
    const std::size_t slash = path.rfind('/');
    // "/b/a" gives "/b", "/a" gives "/" and a bare "a" gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

void AtomicFileWriter::nameTemp() {
    if (!unnamed_)
        return;
    const int fd = fd_.get();
    if (withTempNameBeside(path_, temp_,
                           [fd](const std::string& name) { return linkDescriptor(fd, name); }) != 0) {
        const int err = errno;
        discard();
        throw FileError("Cannot write file", path_, err);
    }
    // Cleared only after the link exists. Until then a failure needs just the descriptor closed;
    // from now on discard() has to unlink the temporary name.
    unnamed_ = false;
}

void AtomicFileWriter::close() {
    if (closed_)
        return;
    if (!fd_)
        throw FileError("Cannot write file", path_, EBADF);
    nameTemp();
    const int err = fd_.close();
    // Set before the error is looked at, so that discard() still finds a named file to remove
    // although the descriptor is gone.
    closed_ = true;
    if (err != 0) {
        discard();
        throw FileError("Cannot write file", path_, err);
    }
}

void AtomicFileWriter::commit() {
    if (!fd_ && !closed_)
        throw FileError("Cannot write file", path_, EBADF);
    nameTemp();
    int err = closed_ ? 0 : fd_.close();
    // Cleared before the rename, since the temporary name is dealt with here either way: renamed,
    // or unlinked on failure. A failed commit therefore cannot be repeated.
    closed_ = false;
    if (err == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp_.c_str());
        throw FileError("Cannot write file", path_, err);
    }
}

std::optional<FileId> AtomicFileWriter::commitIfFree() {
    struct stat st {};
    if (unnamed_) {
        // linkat() never replaces an existing name, so this one step both tests for a free place
        // and takes it, with no gap for another process.
        if (linkDescriptor(fd_.get(), path_) == 0) {
            unnamed_ = false;
            ::fstat(fd_.get(), &st);
            const int err = fd_.close();
            if (err != 0) // in place already, and what it holds is in doubt
                throw FileError("Cannot write file", path_, err);
            return FileId{st.st_dev, st.st_ino};
        }
        // Kept before close(), whose calls may change errno. For a link that failed for another
        // reason the rename below is still tried; close() then does nothing the second time.
        const bool taken = errno == EEXIST;
        close();
        if (taken)
            return std::nullopt;
    }
    close();
    // A failure of any kind returns nothing instead of throwing, and the closed flag stays set, so
    // commit() can still replace the target or the destructor remove the file.
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0)
        return std::nullopt;
    closed_ = false;
    // The file is in place by now, so a failed lookup gives an all-zero id, which callers can tell
    // from the empty result.
    if (::lstat(path_.c_str(), &st) != 0)
        return FileId{};
    return FileId{st.st_dev, st.st_ino};
}

namespace {

// The type bits of `path` itself (lstat), or 0 when nothing is there.
mode_t typeNoFollow(const std::string& path) {
    struct stat st {};
    // 0 matches none of the S_IS... tests, so a missing path is neither folder, file nor link.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

} // namespace

bool pathExists(const std::string& path) {
    struct stat st {};
    // A dangling link counts as existing here, whereas fileExists() reports false for it.
    return ::lstat(path.c_str(), &st) == 0;
}

bool isFolderNoFollow(const std::string& path) {
    return S_ISDIR(typeNoFollow(path));
}

bool isRegularFileNoFollow(const std::string& path) {
    return S_ISREG(typeNoFollow(path));
}

bool isLinkNoFollow(const std::string& path) {
    return S_ISLNK(typeNoFollow(path));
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
    // The folder's presence decides, not the error code: one that was there before, or that
    // another process made at the same moment, is a success.
    return dirExists(path);
}

bool removeTree(const std::string& path) {
    if (path.empty())
        return false;
    std::error_code ec;
    // Returns 0 without an error for a missing path, hence both tests. A link is removed itself,
    // not what it leads to; after an error part of the tree may already be gone.
    auto removed = std::filesystem::remove_all(path, ec);
    return !ec && removed > 0;
}

} // namespace km
