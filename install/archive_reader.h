// Reads a package archive from disk: the manifest first, then one entry's
// compressed bytes at a time, so the archive is never held whole in memory.
// Layout: little-endian signed 32-bit manifest length L, L bytes of manifest
// text, then the entries' zlib streams back to back in manifest order.
#pragma once

#include "local/unique_fd.h"

#include <cstdint>
#include <memory>
#include <optional>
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

// An archive that holds no package: a manifest of no entry, a manifest that
// is not text, or bytes after the last entry that no entry accounts for
// (what a web server's own compression or an error page leaves).
class NotPackageArchive : public std::runtime_error {
public:
    // "'<fileName>' is not a package archive (<reason>)"
    NotPackageArchive(std::string_view fileName, std::string_view reason);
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
// The relative path of splitManifestLine, as a part of `line`: empty when the
// line has no "~".
std::string_view relativePathOf(std::string_view line);

// The size text as a signed 32-bit decimal integer (optional sign, digits
// only). Throws IntegerConversionError.
std::int32_t parseSizeText(std::string_view text);

// A manifest's lines held as one text and where each line starts, so that
// a manifest of many entries costs little more than its characters. Lines
// end at "\r\n", "\n" or "\r"; a break at the very end starts no line.
class ManifestText {
public:
    ManifestText() = default;
    explicit ManifestText(std::string text);
    explicit ManifestText(const std::vector<std::string>& lines);

    std::size_t lines() const { return starts_.size(); }
    // Valid while this text lives.
    std::string_view line(std::size_t index) const;
    // The line that starts at `start`, a character of this text.
    std::string_view lineAt(const char* start) const;

private:
    std::string text_;
    std::vector<std::uint32_t> starts_; // a text of more than 4 GiB is refused (StreamReadError)
};

// The manifest bytes decoded (byte order mark, UTF-16) and split into lines;
// a NUL character ends the text.
ManifestText decodeManifestText(std::string_view bytes);
std::vector<std::string> decodeManifest(std::string_view bytes);
// The manifest's text, up to its NUL, is text: no control characters other
// than tab and the line breaks.
bool manifestIsText(std::string_view bytes);

// The manifest length L that the first 4 bytes of an archive give, or nothing
// when fewer bytes are given or L is zero or less.
std::optional<std::int32_t> manifestLength(std::string_view firstBytes);

// One manifest line and where its stored (compressed) bytes lie.
struct ArchiveEntry {
    std::string line;         // the manifest line as written
    ManifestLine parts;       // its path, size text and finder store mark
    std::uint64_t offset = 0; // of the stored bytes in the archive
    std::uint64_t size = 0;   // stored bytes; 0 for a finder store file, which takes none

    // The stream's last 4 bytes hold the Adler-32 of the entry's contents
    // (big-endian); meaningful when size >= 4.
    std::uint64_t trailerOffset() const { return offset + size - 4; }
};

// The walk over an archive's entries in manifest order: every line in turn,
// finder store files included (they take no bytes), each entry's bytes
// following the ones before it. Every reader of the manifest walks it this
// way, so all of them agree on where an entry lies and which line is bad:
//
//     ArchiveReader reader(path);
//     ArchiveEntries entries = reader.entries();
//     while (entries.next()) {
//         const ArchiveEntry& entry = entries.entry();
//         if (entry.parts.finderStore)
//             continue;
//         ... reader.streamOf(entry), reader.trailerOf(entry), or
//             reader.readAt(entry.offset, ...) piece by piece ...
//     }
//
// The walk itself reads no file: it also serves a manifest fetched from a
// service (lines, where the data starts, the archive's size).
class ArchiveEntries {
public:
    ArchiveEntries(const std::vector<std::string>& lines, std::uint64_t dataStart, std::uint64_t archiveSize,
                   bool manifestIsText = true);
    // Copies of the walk share the text.
    ArchiveEntries(std::shared_ptr<const ManifestText> text, std::uint64_t dataStart,
                   std::uint64_t archiveSize, bool manifestIsText = true);

    // Moves to the next line; false after the last one. Throws
    // IntegerConversionError when the line's size text is not a number and
    // StreamReadError when its size is zero or less or more than the bytes
    // left after the entries before it. After a throw entry() is the failing
    // line (offset and size not set) and the walk goes no further.
    bool next();
    // The line moved to by the last next().
    const ArchiveEntry& entry() const { return entry_; }
    // entry().line as it lies in the manifest text, valid while `manifest()` lives.
    std::string_view lineInText() const { return text_->line(index_ - 1); }
    // The index of entry().line among the manifest's lines.
    std::size_t lineIndex() const { return index_ - 1; }
    const std::shared_ptr<const ManifestText>& manifest() const { return text_; }

    std::uint64_t dataStart() const { return dataStart_; }
    // Where the bytes of the entries walked so far end.
    std::uint64_t dataEnd() const { return at_; }
    std::uint64_t archiveSize() const { return archiveSize_; }
    bool manifestIsText() const { return manifestIsText_; }

private:
    std::shared_ptr<const ManifestText> text_;
    std::size_t index_ = 0;
    std::uint64_t dataStart_ = 0;
    std::uint64_t archiveSize_ = 0;
    std::uint64_t at_ = 0;
    bool manifestIsText_ = true;
    bool failed_ = false;
    ArchiveEntry entry_;
};

// Throws StreamReadError when the archive holds fewer bytes after the
// manifest than its lines announce, so that a cut archive is refused before
// any of its files is written. The sizes are summed up to the first line
// whose size text is not a positive integer; that line fails in its turn.
void requireEntryBytes(ArchiveEntries entries);

// Throws NotPackageArchive, naming `fileName`, for an archive that holds no
// package. Entries and the bytes after them are judged only when every line
// could be walked; a walk that fails leaves its error to the walker.
void requirePackageArchive(ArchiveEntries entries, std::string_view fileName);

class ArchiveReader {
public:
    // Opens the archive. Throws FileError naming the path.
    explicit ArchiveReader(const std::string& path);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Reads L and the manifest lines, and starts the walk over the entries
    // that follow them. Throws StreamReadError or FileError.
    ArchiveEntries entries();
    // The entry's stored bytes, valid until the next call. Throws
    // StreamReadError or FileError.
    std::span<const std::uint8_t> streamOf(const ArchiveEntry& entry);
    // The Adler-32 that ends the entry's stream. Throws StreamReadError (an
    // entry shorter than 4 bytes, or past the end of the file) or FileError.
    std::uint32_t trailerOf(const ArchiveEntry& entry) const;

    // Where an entry's bytes lie, for reading a large one piece by piece.
    struct Extent {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };
    // trailerOf the entry whose bytes lie at `extent`.
    std::uint32_t trailerOf(const Extent& extent) const;

    // Reads `count` bytes at `offset`. Throws StreamReadError past the end of
    // the file or FileError. Safe from several threads at once (pread).
    void readAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const;

    std::uint64_t fileSize() const { return size_; }

private:
    std::span<const std::uint8_t> readIntoBuffer(const Extent& extent);

    std::string path_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_; // reused between entries
    std::size_t capacity_ = 0;
};

} // namespace km
