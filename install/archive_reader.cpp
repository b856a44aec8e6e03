/*
 * Reads a package archive from front to back. readManifest leaves position_ at the first entry,
 * and each takeEntry or skipEntry moves it on by a size the caller took from a manifest line.
 * Entries carry no marker of their own, so they must be taken in manifest order with their exact
 * sizes; one wrong size shifts all that follow. position_ never passes size_, which is why the
 * range checks can subtract the two unsigned values without wrapping. File bytes are read through
 * readAt at explicit offsets, independent of position_.
 */
#include "install/archive_reader.h"

#include "local/file_io.h"
#include "local/text_codec.h"

#include <cerrno>
#include <filesystem>
#include <unistd.h>

namespace km {
namespace {

constexpr std::size_t kSizeTextChars = 100;

// Gives the full path for error messages, or the path as written when it cannot be made absolute.
// The normalisation is purely textual: "/a/b/../c" becomes "/a/c" without looking at the disk, so
// symbolic links are not resolved.
std::string expandedPath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

} // namespace

namespace {

std::string integerConversionMessage(std::string_view text) {
    std::string message;
    // The fixed text around `text` is 31 characters long, so the message fits without growing
    // again.
    message.reserve(text.size() + 32);
    message.append("'").append(text).append("' is not a valid integer value");
    return message;
}

} // namespace

IntegerConversionError::IntegerConversionError(std::string_view text)
    : std::runtime_error(integerConversionMessage(text)) {}

// "a/b.txt~120" gives the path "a/b.txt" and the size text "120". Only the first "~" splits:
// "a~b~3" gives "a" and "b~3", which parseSizeText then refuses. The size text is not checked
// here, so a bad one shows up only when it is parsed.
ManifestLine splitManifestLine(std::string_view line) {
    ManifestLine result;
    const std::size_t tilde = line.find('~');
    if (tilde == std::string_view::npos) {
        result.sizeText = std::string(utf8Prefix(line, kSizeTextChars));
    } else {
        result.relativePath = std::string(line.substr(0, tilde));
        result.sizeText = std::string(utf8Prefix(line.substr(tilde + 1), kSizeTextChars));
    }
    const std::size_t slash = result.relativePath.rfind('/');
    const std::string_view fileName = slash == std::string::npos
                                          ? std::string_view(result.relativePath)
                                          : std::string_view(result.relativePath).substr(slash + 1);
    result.finderStore = fileName == ".DS_Store";
    return result;
}

std::int32_t parseSizeText(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // An empty rest must be refused here, since the loop below would let "" or a lone "-" through
    // as zero.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
        throw IntegerConversionError(text);
    }
    std::int64_t magnitude = 0;
    const char* end = digits.data() + digits.size();
    // Digits only; leading zeros are fine, anything else is not a number.
    for (const char* p = digits.data(); p != end; ++p) {
        if (*p < '0' || *p > '9') {
            throw IntegerConversionError(text);
        }
        magnitude = magnitude * 10 + (*p - '0');
        // Tested after every digit, so the magnitude is at most 2^31 before the next
        // multiplication and the 64-bit value cannot overflow however long the text is. 2147483648
        // itself passes, because it is valid with a minus sign; the range check after the loop
        // refuses it without one.
        if (magnitude > std::int64_t{1} << 31) {
            throw IntegerConversionError(text);
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX || value < INT32_MIN) {
        throw IntegerConversionError(text);
    }
    return static_cast<std::int32_t>(value);
}

std::vector<std::string> decodeManifest(std::string_view bytes) {
    std::string text = decodeWithMark(bytes).text;
    const std::size_t nul = text.find('\0');
    // The cut has to follow the decoding: in UTF-16 input plain letters contain zero bytes, which
    // would end the text too early if the raw bytes were searched.
    if (nul != std::string::npos) {
        text.resize(nul);
    }
    return splitLines(text);
}

ArchiveReader::ArchiveReader(const std::string& path) : path_(path) {
    // Only a regular file: a FIFO or device at the path fails here at once.
    fd_ = openRegularFile(path, expandedPath(path), size_);
}

ArchiveReader::~ArchiveReader() = default;

// pread may return fewer bytes than asked, so the pointer, offset and count advance together until
// the whole range is read. When this throws, `out` may already be partly filled.
void ArchiveReader::readAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
    while (count > 0) {
        const ssize_t got = ::pread(fd_.get(), out, count, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileError("Cannot read file", path_, errno);
        }
        if (got == 0) {
            // The file shrank after it was opened.
            throw StreamReadError();
        }
        out += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
}

std::vector<std::string> ArchiveReader::readManifest() {
    // Starting over from the beginning makes a second call valid; it also rewinds the entries.
    position_ = 0;
    std::uint8_t head[4];
    if (size_ < sizeof head) {
        throw StreamReadError();
    }
    readAt(0, head, sizeof head);
    // Assembled byte by byte, so the result does not depend on the host's byte order: 10 01 00 00
    // in hexadecimal gives 272.
    const std::uint32_t raw = std::uint32_t{head[0]} | std::uint32_t{head[1]} << 8 |
                              std::uint32_t{head[2]} << 16 | std::uint32_t{head[3]} << 24;
    const std::int32_t length = static_cast<std::int32_t>(raw);
    position_ = sizeof head;
    // Checked before the string is allocated, so a damaged length cannot ask for more memory than
    // the file has bytes. A 100-byte file allows at most 96.
    if (length <= 0 || static_cast<std::uint64_t>(length) > size_ - position_) {
        throw StreamReadError();
    }
    std::string manifest(static_cast<std::size_t>(length), '\0');
    readAt(position_, reinterpret_cast<std::uint8_t*>(manifest.data()), manifest.size());
    position_ += static_cast<std::uint64_t>(length);
    return decodeManifest(manifest);
}

// Call it while the read position is still at the first entry, right after readManifest. With 1000
// bytes left, sizes of 600 and 500 throw at the second line, since 1100 is more than 1000. Bytes
// left over after the last entry are accepted.
void ArchiveReader::requireEntryBytes(const std::vector<std::string>& lines) const {
    std::uint64_t announced = 0;
    for (const std::string& line : lines) {
        const ManifestLine entry = splitManifestLine(line);
        // Such an entry has no data in the archive, so its size text is not even parsed.
        if (entry.finderStore)
            continue;
        std::int32_t size = 0;
        try {
            size = parseSizeText(entry.sizeText);
        } catch (const IntegerConversionError&) {
            break;
        }
        if (size <= 0)
            break;
        announced += static_cast<std::uint64_t>(size);
        if (announced > size_ - position_)
            throw StreamReadError();
    }
}

// The size is checked before the position moves, so a refused size leaves the reader where it was.
ArchiveReader::Extent ArchiveReader::skipEntry(std::int32_t size) {
    if (size <= 0 || static_cast<std::uint64_t>(size) > size_ - position_) {
        throw StreamReadError();
    }
    const Extent extent{position_, static_cast<std::uint64_t>(size)};
    position_ += extent.size;
    return extent;
}

std::span<const std::uint8_t> ArchiveReader::takeEntry(std::int32_t size) {
    const Extent extent = skipEntry(size);
    const auto count = static_cast<std::size_t>(extent.size);
    // The buffer only grows: entries of 300, 200 and 500 bytes allocate for the first and the
    // third. The span returned covers `count` bytes, not the whole capacity.
    if (count > capacity_) {
        // Uninitialised on purpose: only the pages actually read become resident.
        buffer_.reset();
        buffer_ = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[count]);
        capacity_ = count;
    }
    // skipEntry has already moved the position, so a failed read does not return to the start of
    // this entry.
    readAt(extent.offset, buffer_.get(), count);
    return {buffer_.get(), count};
}

} // namespace km
