// Reads a package archive from disk: the manifest first, then one entry's
// compressed bytes at a time, so the archive is never held whole in memory.
// Layout: little-endian signed 32-bit manifest length L, L bytes of manifest
// text, then the entries' zlib streams back to back in manifest order.
#pragma once

#include "local/unique_fd.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace km {

// A read past the end of the archive or a length of zero or less.
class StreamReadError : public std::runtime_error {
public:
    StreamReadError() : std::runtime_error("Stream read error") {}
};

// A size text that is not a signed 32-bit decimal integer.
class IntegerConversionError : public std::runtime_error {
public:
    explicit IntegerConversionError(std::string_view text);
};

// One manifest line split into its parts.
struct ManifestLine {
    std::string relativePath; // the text before the first "~", as written
    std::string sizeText;     // at most 100 characters; see splitManifestLine
    bool finderStore = false; // the file name is ".DS_Store": the entry takes no data
};

// Relative path before the first "~"; size text is the first 100 characters
// after it (or of the whole line when it has no "~"). Only "/" separates the
// file name for the ".DS_Store" test.
ManifestLine splitManifestLine(std::string_view line);

// The size text as a signed 32-bit decimal integer (optional sign, digits
// only). Throws IntegerConversionError.
std::int32_t parseSizeText(std::string_view text);

// The manifest bytes decoded (byte order mark, UTF-16) and split into lines;
// a NUL character ends the text.
std::vector<std::string> decodeManifest(std::string_view bytes);

class ArchiveReader {
public:
    // Opens the archive. Throws FileError naming the path.
    explicit ArchiveReader(const std::string& path);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Reads L and the manifest lines; the read position moves to 4 + L.
    // Throws StreamReadError or FileError.
    std::vector<std::string> readManifest();

    // Throws StreamReadError when the bytes after the read position are
    // fewer than the manifest lines announce, so that a cut archive is
    // refused before any of its files is written. The sizes are summed up to
    // the first line whose size text is not a positive integer; that line
    // fails in its turn.
    void requireEntryBytes(const std::vector<std::string>& lines) const;

    // The next `size` bytes from the read position, which then moves past
    // them. The bytes stay valid until the next call. Throws StreamReadError
    // (size of zero or less, or more than the bytes left) or FileError.
    std::span<const std::uint8_t> takeEntry(std::int32_t size);

    // Where an entry's bytes lie, for reading a large one piece by piece.
    struct Extent {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };
    // Like takeEntry, but reads nothing: the read position moves past the
    // entry, whose bytes are then read with readAt.
    Extent skipEntry(std::int32_t size);

    // Reads `count` bytes at `offset`. Throws StreamReadError past the end of
    // the file or FileError. Safe from several threads at once (pread).
    void readAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const;

    std::uint64_t fileSize() const { return size_; }
    std::uint64_t position() const { return position_; }

private:
    std::string path_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_; // reused between entries
    std::size_t capacity_ = 0;
};

} // namespace km
