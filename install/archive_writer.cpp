/*
 * Builds package archives, either wholly in memory or from a folder through temporary files. Both
 * ways add a manifest line and a compressed stream for each stored file in the same step, because
 * readers find a stream only by adding up the sizes of the lines before it. The folder way
 * collects the streams in a spool file while the manifest grows, then writes length, manifest and
 * spool into a second temporary file and renames that one into place. Failures are thrown, and the
 * temporary files' destructors then remove what was written.
 */
#include "install/archive_writer.h"

#include "local/file_io.h"
#include "local/finder_store.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace km {
namespace {

constexpr size_t kChunk = 1 << 20;

// A line can only carry a path without "~" and without line breaks or NUL,
// since the reader splits the manifest at those characters.
void checkRelativePath(const std::string& path) {
    // The explicit count of 4 keeps the NUL in the search set; without it the string would end
    // before that character.
    if (path.empty() || path.find_first_of(std::string("~\r\n\0", 4)) != std::string::npos) {
        throw std::runtime_error("Cannot store the path \"" + path + "\" in an archive manifest");
    }
}

void checkLevel(int level) {
    // zlib's default level is -1, so the accepted range is -1 to 9.
    if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION) {
        throw std::runtime_error("Invalid compression level " + std::to_string(level));
    }
}

std::string sizeText(uint64_t size, const std::string& path) {
    // Readers parse the size as a signed 32-bit integer. Zero does not come up for a compressed
    // file, since even empty contents give a zlib stream with a header and a checksum.
    if (size > static_cast<uint64_t>(INT32_MAX)) {
        throw std::runtime_error("The compressed data of \"" + path + "\" is too large for an archive");
    }
    return std::to_string(size);
}

std::string lengthPrefix(size_t length) {
    if (length > static_cast<size_t>(INT32_MAX)) {
        throw std::runtime_error("The archive manifest is too large");
    }
    auto v = static_cast<uint32_t>(length);
    std::string out(4, '\0');
    // Shifting puts the lowest byte first whatever the machine's byte order: 300 is 0x012C and
    // becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return out;
}

// A temporary file beside `nearPath`, removed on destruction unless it was
// renamed into place by commit().
class TempFile {
public:
    explicit TempFile(const std::string& nearPath) {
        // Lying in the target's own folder keeps the later rename within one file system. mkstemp
        // replaces the X characters in place, so path_ then holds the real name.
        path_ = nearPath + ".tmpXXXXXX";
        fd_.reset(mkstemp(path_.data()));
        if (!fd_) {
            throw FileError("Cannot create file", path_, errno);
        }
    }
    ~TempFile() {
        fd_.reset();
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

    void write(const char* data, size_t size) {
        if (const int err = writeAll(fd_.get(), data, size); err != 0) {
            throw FileError("Cannot write file", path_, err);
        }
    }

    // Closes the file and renames it over `target`.
    void commit(const std::string& target) {
        // mkstemp creates the file for its owner only, so it gets the mode an ordinary new file
        // would have: a umask of 022 gives 0644.
        int code = ::fchmod(fd_.get(), 0666 & ~currentUmask()) != 0 ? errno : 0;
        // Closing can report a delayed write error, so it is checked before the rename. The file
        // is closed even when fchmod failed, and the first error is the one kept.
        if (const int closed = fd_.close(); code == 0)
            code = closed;
        if (code != 0) {
            throw FileError("Cannot write file", path_, code);
        }
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            throw FileError("Cannot create file", target, errno);
        }
        // An empty path tells the destructor that nothing is left to remove. When the rename fails
        // the path stays set and the temporary file is deleted.
        path_.clear();
    }

private:
    static mode_t currentUmask() {
        // The mask can be read only by setting it, so it is put back at once.
        mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }

    std::string path_;
    UniqueFd fd_;
};

// Deflates the file at `source` into `out`; returns the number of bytes written.
uint64_t deflateFile(const std::string& source, TempFile& out, int level) {
    // Output is appended at the file position of `out`, so successive calls lay their streams back
    // to back.
    const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        throw FileError("Cannot open file", source, errno);
    }
    z_stream zs{};
    if (deflateInit(&zs, level) != Z_OK) {
        throw std::runtime_error("Cannot start compressing \"" + source + "\"");
    }
    std::string inBuf(kChunk, '\0');
    std::string outBuf(kChunk, '\0');
    uint64_t written = 0;
    try {
        int flush = Z_NO_FLUSH;
        while (flush != Z_FINISH) {
            ssize_t n = readFull(in.get(), inBuf.data(), inBuf.size());
            if (n < 0) {
                throw FileError("Cannot read file", source, errno);
            }
            // The end of the file is seen as a read of 0 bytes, and that round passes no input but
            // finishes the stream. An empty file goes there directly and still gets a complete
            // stream.
            flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
            zs.next_in = reinterpret_cast<Bytef*>(inBuf.data());
            zs.avail_in = static_cast<uInt>(n);
            do {
                zs.next_out = reinterpret_cast<Bytef*>(outBuf.data());
                zs.avail_out = static_cast<uInt>(outBuf.size());
                int rc = deflate(&zs, flush);
                if (rc == Z_STREAM_ERROR) {
                    throw std::runtime_error("Cannot compress \"" + source + "\"");
                }
                size_t produced = outBuf.size() - zs.avail_out;
                out.write(outBuf.data(), produced);
                // A completely filled output buffer means deflate may hold more, so it is called
                // again with the same flush value. Space left over means the input is used up or,
                // when finishing, that the stream is complete.
                written += produced;
            } while (zs.avail_out == 0);
        }
    } catch (...) {
        // zlib's state is not released by a destructor, so each throw from the loop, a failed
        // write included, passes through here.
        deflateEnd(&zs);
        throw;
    }
    deflateEnd(&zs);
    return written;
}

void copyAll(TempFile& from, TempFile& to) {
    // Writing left the file position at the end, and both ways of copying read from the current
    // position.
    if (::lseek(from.fd(), 0, SEEK_SET) < 0) {
        throw FileError("Cannot read file", from.path(), errno);
    }
    // In-kernel copy first; some file systems refuse it, then copy by hand.
    for (;;) {
        // Null offsets make the kernel use and advance both files' positions, so the copy by hand
        // continues exactly where this one stopped.
        ssize_t n = ::copy_file_range(from.fd(), nullptr, to.fd(), nullptr, 64 * kChunk, 0);
        if (n == 0) {
            return;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
                throw FileError("Cannot write file", to.path(), errno);
            }
            break;
        }
    }
    std::string buf(kChunk, '\0');
    for (;;) {
        ssize_t n = readFull(from.fd(), buf.data(), buf.size());
        if (n < 0) {
            throw FileError("Cannot read file", from.path(), errno);
        }
        if (n == 0) {
            return;
        }
        to.write(buf.data(), static_cast<size_t>(n));
    }
}

} // namespace

// Files keep the order given. Streams of 20 and 35 bytes for "a.txt" and "b.txt" give the
// 17-character manifest "a.txt~20", line feed, "b.txt~35", so the archive has 4 + 17 + 55 = 76
// bytes.
std::string buildArchive(const std::vector<ArchiveFile>& files, int level) {
    checkLevel(level);
    std::string manifest;
    std::string data;
    for (const ArchiveFile& file : files) {
        checkRelativePath(file.relativePath);
        if (!manifest.empty()) {
            manifest += '\n';
        }
        if (isFinderStorePath(file.relativePath)) {
            manifest += file.relativePath + "~0";
            continue;
        }
        // `size` goes in as the room available, the worst case for this input, and comes back as
        // the bytes used; only that many are appended below.
        uLongf size = compressBound(static_cast<uLong>(file.contents.size()));
        std::string packed(size, '\0');
        int rc = compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                           reinterpret_cast<const Bytef*>(file.contents.data()),
                           static_cast<uLong>(file.contents.size()), level);
        if (rc != Z_OK) {
            throw std::runtime_error("Cannot compress \"" + file.relativePath + "\": " + zError(rc));
        }
        manifest += file.relativePath + "~" + sizeText(size, file.relativePath);
        data.append(packed, 0, size);
    }
    return lengthPrefix(manifest.size()) + manifest + data;
}

void packFolder(const std::string& folder, const std::string& archivePath, int level) {
    namespace fs = std::filesystem;
    checkLevel(level);
    if (!dirExists(folder)) {
        throw FileError("Cannot open folder", folder, ENOENT);
    }
    std::vector<std::string> paths;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // The regular-file test follows links, so links need a test of their own.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) {
            continue;
        }
        std::string relative = it->path().lexically_relative(folder).generic_string();
        if (!isFinderStorePath(relative)) {
            checkRelativePath(relative);
            paths.push_back(std::move(relative));
        }
    }
    if (ec) {
        throw FileError("Cannot read folder", folder, ec.value());
    }
    // Directory order is unspecified; sorting makes the entry order depend on the names alone.
    std::sort(paths.begin(), paths.end());

    // The manifest needs every compressed size before the data, so the data
    // area is gathered in a spool file next to the archive first.
    TempFile spool(archivePath);
    std::string manifest;
    for (const std::string& relative : paths) {
        // The paths were gathered before the temporary files existed, so an archive placed inside
        // the folder does not pack those.
        uint64_t size = deflateFile(folder + "/" + relative, spool, level);
        if (!manifest.empty()) {
            manifest += '\n';
        }
        manifest += relative + "~" + sizeText(size, relative);
    }
    TempFile archive(archivePath);
    std::string head = lengthPrefix(manifest.size()) + manifest;
    archive.write(head.data(), head.size());
    copyAll(spool, archive);
    // Until this rename a file already at archivePath is untouched. The spool is never committed
    // and is deleted on return.
    archive.commit(archivePath);
}

} // namespace km
