#include "install/archive_reader.h"

#include "local/escaped_text.h"
#include "local/file_io.h"
#include "local/finder_store.h"
#include "local/text_codec.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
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
    message.reserve(text.size() + 32);
    // The size text comes from the archive: shown escaped, never as raw bytes.
    message.append("'").append(escapedExcerpt(text, kSizeTextChars)).append("' is not a valid integer value");
    return message;
}

} // namespace

IntegerConversionError::IntegerConversionError(std::string_view text)
    : std::runtime_error(integerConversionMessage(text)) {}

namespace {

// Built by appending: a literal followed by a temporary string trips GCC 12's
// -Wrestrict at -O2 and above (GCC bug 105651).
std::string notPackageArchiveMessage(std::string_view fileName, std::string_view reason) {
    std::string text(1, '\'');
    text.append(fileName).append("' is not a package archive (").append(reason).append(")");
    return text;
}

} // namespace

NotPackageArchive::NotPackageArchive(std::string_view fileName, std::string_view reason)
    : std::runtime_error(notPackageArchiveMessage(fileName, reason)) {}

std::string_view relativePathOf(std::string_view line) {
    const std::size_t tilde = line.find('~');
    return line.substr(0, tilde == std::string_view::npos ? 0 : tilde);
}

ManifestLine splitManifestLine(std::string_view line) {
    ManifestLine result;
    const std::size_t tilde = line.find('~');
    result.relativePath = std::string(relativePathOf(line));
    if (tilde == std::string_view::npos) {
        result.sizeText = std::string(utf8Prefix(line, kSizeTextChars));
    } else {
        result.sizeText = std::string(utf8Prefix(line.substr(tilde + 1), kSizeTextChars));
    }
    result.finderStore = isFinderStorePath(result.relativePath);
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

ManifestText::ManifestText(std::string text) : text_(std::move(text)) {
    // Only replacement characters for most of 2 GiB of bytes come so far.
    if (text_.size() > std::numeric_limits<std::uint32_t>::max())
        throw StreamReadError();
    for (std::size_t start = 0; start < text_.size();) {
        starts_.push_back(static_cast<std::uint32_t>(start));
        const std::size_t end = text_.find_first_of("\r\n", start);
        if (end == std::string::npos)
            break;
        start = end + (text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n' ? 2 : 1);
    }
    starts_.shrink_to_fit();
}

ManifestText::ManifestText(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        starts_.push_back(static_cast<std::uint32_t>(text_.size()));
        text_.append(line).push_back('\n');
    }
}

std::string_view ManifestText::line(std::size_t index) const {
    return lineAt(text_.data() + starts_[index]);
}

std::string_view ManifestText::lineAt(const char* start) const {
    const std::string_view rest =
        std::string_view(text_).substr(static_cast<std::size_t>(start - text_.data()));
    return rest.substr(0, rest.find_first_of("\r\n"));
}

ManifestText decodeManifestText(std::string_view bytes) {
    std::string text = decodeWithMark(bytes).text;
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        text.resize(nul);
    }
    return ManifestText(std::move(text));
}

std::vector<std::string> decodeManifest(std::string_view bytes) {
    const ManifestText text = decodeManifestText(bytes);
    std::vector<std::string> lines;
    lines.reserve(text.lines());
    for (std::size_t i = 0; i < text.lines(); ++i)
        lines.emplace_back(text.line(i));
    return lines;
}

bool manifestIsText(std::string_view bytes) {
    // Bytes that are no UTF-8 still read, as replacement characters (names
    // written in an older encoding); control characters are in no name.
    const std::string text = decodeWithMark(bytes).text;
    const std::string_view read = std::string_view(text).substr(0, text.find('\0'));
    return std::none_of(read.begin(), read.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t' && c != '\r' && c != '\n') || byte == 0x7F;
    });
}

std::optional<std::int32_t> manifestLength(std::string_view firstBytes) {
    if (firstBytes.size() < 4)
        return std::nullopt;
    auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(firstBytes[i])}; };
    const auto length = static_cast<std::int32_t>(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
    if (length <= 0)
        return std::nullopt;
    return length;
}

ArchiveEntries::ArchiveEntries(const std::vector<std::string>& lines, std::uint64_t dataStart,
                               std::uint64_t archiveSize, bool manifestIsText)
    : ArchiveEntries(std::make_shared<const ManifestText>(lines), dataStart, archiveSize, manifestIsText) {}

ArchiveEntries::ArchiveEntries(std::shared_ptr<const ManifestText> text, std::uint64_t dataStart,
                               std::uint64_t archiveSize, bool manifestIsText)
    : text_(std::move(text)), dataStart_(dataStart), archiveSize_(archiveSize), at_(dataStart),
      manifestIsText_(manifestIsText) {}

bool ArchiveEntries::next() {
    if (failed_ || index_ == text_->lines())
        return false;
    entry_.line = text_->line(index_++);
    entry_.parts = splitManifestLine(entry_.line);
    entry_.offset = at_;
    entry_.size = 0;
    if (entry_.parts.finderStore)
        return true;
    failed_ = true; // until the size proves good
    const std::int32_t size = parseSizeText(entry_.parts.sizeText);
    if (size <= 0 || archiveSize_ < at_ || static_cast<std::uint64_t>(size) > archiveSize_ - at_)
        throw StreamReadError();
    failed_ = false;
    entry_.size = static_cast<std::uint64_t>(size);
    at_ += entry_.size;
    return true;
}

ArchiveReader::ArchiveReader(const std::string& path) : path_(path) {
    // Only a regular file: a FIFO or device at the path fails here at once.
    fd_ = openRegularFile(path, expandedPath(path), size_);
}

ArchiveReader::~ArchiveReader() = default;

void ArchiveReader::readAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
    const ssize_t got =
        readFull(fd_.get(), reinterpret_cast<char*>(out), count, static_cast<std::int64_t>(offset));
    if (got < 0) {
        throw FileError("Cannot read file", path_, errno);
    }
    if (static_cast<std::size_t>(got) != count) {
        // The file shrank after it was opened.
        throw StreamReadError();
    }
}

ArchiveEntries ArchiveReader::entries() {
    char head[4];
    if (size_ < sizeof head) {
        throw StreamReadError();
    }
    readAt(0, reinterpret_cast<std::uint8_t*>(head), sizeof head);
    const std::optional<std::int32_t> length = manifestLength({head, sizeof head});
    if (!length || static_cast<std::uint64_t>(*length) > size_ - sizeof head) {
        throw StreamReadError();
    }
    std::string manifest(static_cast<std::size_t>(*length), '\0');
    readAt(sizeof head, reinterpret_cast<std::uint8_t*>(manifest.data()), manifest.size());
    const bool isText = manifestIsText(manifest);
    const std::uint64_t dataStart = sizeof head + manifest.size();
    auto text = std::make_shared<const ManifestText>(decodeManifestText(manifest));
    std::string().swap(manifest); // the raw bytes go before the walk's copies are made
    return ArchiveEntries(std::move(text), dataStart, size_, isText);
}

void requireEntryBytes(ArchiveEntries walk) {
    try {
        while (walk.next()) {
        }
    } catch (const IntegerConversionError&) {
        // That line fails in its turn.
    } catch (const StreamReadError&) {
        // A size of zero or less fails in its turn too; only a size past
        // the end refuses the archive now.
        if (parseSizeText(walk.entry().parts.sizeText) > 0)
            throw;
    }
}

void requirePackageArchive(ArchiveEntries walk, std::string_view fileName) {
    if (!walk.manifestIsText())
        throw NotPackageArchive(fileName, "its manifest is not text");
    std::size_t entries = 0;
    try {
        while (walk.next())
            entries += walk.entry().parts.finderStore ? 0 : 1;
    } catch (const std::exception&) {
        return; // that line fails in its turn, or the cut archive does
    }
    if (entries == 0)
        throw NotPackageArchive(fileName, "its manifest lists no entry");
    if (walk.dataEnd() != walk.archiveSize())
        throw NotPackageArchive(fileName, std::to_string(walk.archiveSize() - walk.dataEnd()) +
                                              " bytes after its last entry");
}

std::span<const std::uint8_t> ArchiveReader::streamOf(const ArchiveEntry& entry) {
    if (entry.size == 0 || entry.size > size_ || entry.offset > size_ - entry.size)
        throw StreamReadError();
    return readIntoBuffer({entry.offset, entry.size});
}

std::uint32_t ArchiveReader::trailerOf(const ArchiveEntry& entry) const {
    return trailerOf(Extent{entry.offset, entry.size});
}

std::uint32_t ArchiveReader::trailerOf(const Extent& extent) const {
    if (extent.size < 4)
        throw StreamReadError();
    std::uint8_t trailer[4];
    readAt(extent.offset + extent.size - 4, trailer, sizeof trailer);
    return (std::uint32_t{trailer[0]} << 24) | (std::uint32_t{trailer[1]} << 16) |
           (std::uint32_t{trailer[2]} << 8) | std::uint32_t{trailer[3]};
}

std::span<const std::uint8_t> ArchiveReader::readIntoBuffer(const Extent& extent) {
    const auto count = static_cast<std::size_t>(extent.size);
    if (count > capacity_) {
        // Uninitialised on purpose: only the pages actually read become resident.
        buffer_.reset();
        buffer_ = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[count]);
        capacity_ = count;
    }
    readAt(extent.offset, buffer_.get(), count);
    return {buffer_.get(), count};
}

} // namespace km
