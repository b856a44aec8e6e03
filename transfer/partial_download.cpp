/*
 * Decides whether an interrupted download can go on where it stopped. record() saves version,
 * length and validators as lines of text; a later resumable() reads them through readInfo(),
 * compares them with a fresh reply and returns the usable byte count, from which rangeHeaders()
 * builds the request. recorded_ connects these steps: it is set only after the info file was
 * written or matched, and is empty whenever a resume is ruled out. dropUnusablePartials() applies
 * a coarser test to a whole folder, by package name and version, without asking a server.
 */
#include "transfer/partial_download.h"

#include "local/archive_names.h"
#include "local/file_io.h"
#include "local/http_text.h"
#include "transfer/download_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace km {

namespace {

constexpr std::string_view kVersion = "Version=";
constexpr std::string_view kLength = "Length=";
constexpr std::string_view kEtag = "ETag=";
constexpr std::string_view kLastModified = "Last-Modified=";

// The info file holds one value per line, so a version of "1\nLength=5" would read back as two
// entries.
bool holdsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The whole text must be a number: "12x" stops early, too large a value sets the error, and "-1"
// fails the sign test. In that last case `out` has already been changed, so callers must go by the
// result.
bool parseCount(std::string_view text, std::int64_t& out) {
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && out >= 0;
}

bool containsToken(std::string_view list, std::string_view token) {
    const std::vector<std::string_view> items = listItems(list);
    return std::any_of(items.begin(), items.end(),
                       [token](std::string_view item) { return equalsIgnoringCase(item, token); });
}

// The size of a regular file, or -1.
std::int64_t regularFileSize(const std::string& path) {
    // lstat() looks at a link itself, so a link counts as no regular file even when it points to
    // one.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

} // namespace

RemoteArchive RemoteArchive::of(const HttpReply& reply) {
    RemoteArchive remote;
    remote.length = reply.contentLength;
    remote.etag = reply.headers.value("ETag");
    remote.lastModified = reply.headers.value("Last-Modified");
    remote.acceptsRanges = containsToken(reply.headers.value("Accept-Ranges"), "bytes");
    return remote;
}

// If-Range needs a strong validator, which a tag starting with W/ is not. Such a tag gives way to
// the date; without a date the result is empty and identifiable() is false.
std::string RemoteArchive::validator() const {
    if (!etag.empty() && !etag.starts_with("W/"))
        return etag;
    return lastModified;
}

std::optional<ContentRange> parseContentRange(std::string_view value) {
    constexpr std::string_view kUnit = "bytes ";
    if (!value.starts_with(kUnit))
        return std::nullopt;
    value.remove_prefix(kUnit.size());
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    ContentRange range;
    if (!parseCount(value.substr(0, dash), range.first) ||
        !parseCount(value.substr(dash + 1, slash - dash - 1), range.last) || range.last < range.first)
        return std::nullopt;
    const std::string_view length = value.substr(slash + 1);
    // The length must exceed the last offset, which counts from 0: "bytes 500-1999/2000" is
    // accepted, "bytes 500-1999/1999" is not.
    if (length != "*" && (!parseCount(length, range.length) || range.length <= range.last))
        return std::nullopt;
    return range;
}

PartialDownload::PartialDownload(const std::string& archivePath)
    : dataPath_(archivePath + std::string(kPartialEnd)),
      infoPath_(archivePath + std::string(kPartialInfoEnd)) {}

namespace {

// What an info file holds; nothing for one that is not a small regular file.
struct PartialInfo {
    std::string version;
    RemoteArchive remote;
    // Tells a length that was read from one that was missing or malformed; remote.length alone
    // cannot, since a failed parse may leave a value in it.
    bool lengthRead = false;
};

constexpr std::int64_t kLargestInfo = std::int64_t{64} * 1024;

std::optional<PartialInfo> readInfo(const std::string& path) {
    // The size is checked before reading, so a huge file under this name is never loaded.
    const std::int64_t size = regularFileSize(path);
    if (size < 0 || size > kLargestInfo)
        return std::nullopt;
    PartialInfo info;
    try {
        const std::string text = readWholeFile(path);
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            // On a last line without a line break `end` is npos, and substr() cuts the oversized
            // count down to what is left.
            const std::string_view line = std::string_view(text).substr(start, end - start);
            if (line.starts_with(kVersion))
                info.version = line.substr(kVersion.size());
            else if (line.starts_with(kLength))
                info.lengthRead = parseCount(line.substr(kLength.size()), info.remote.length);
            else if (line.starts_with(kEtag))
                info.remote.etag = line.substr(kEtag.size());
            else if (line.starts_with(kLastModified))
                info.remote.lastModified = line.substr(kLastModified.size());
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    } catch (const FileError&) {
        // An unreadable info file counts as none, and the callers then remove the partial archive.
        return std::nullopt;
    }
    return info;
}

// Only what a download leaves is removed: a regular file, or a link as the
// link. Anything else of that name (a folder, a FIFO) is the user's.
void removeEntry(const std::string& path) {
    if (isRegularFileNoFollow(path) || isLinkNoFollow(path))
        ::unlink(path.c_str());
}

} // namespace

std::int64_t PartialDownload::resumable(const std::string& version, const RemoteArchive& remote) {
    recorded_.reset();
    if (!pathExists(infoPath_) && !pathExists(dataPath_))
        return 0;
    const std::optional<PartialInfo> info = readInfo(infoPath_);
    const std::int64_t have = regularFileSize(dataPath_);
    // identifiable() is asked separately because two empty validators would compare equal. A size
    // equal to the length is refused too: with 700 of 2000 bytes the download resumes at 700, with
    // 2000 there is nothing left to request.
    if (!info || !info->lengthRead || info->version != version || !remote.acceptsRanges ||
        !remote.identifiable() || !info->remote.sameAs(remote) || have <= 0 || have >= info->remote.length) {
        remove();
        return 0;
    }
    // The info file does not store acceptsRanges, so it is false in this copy; the check above
    // used the fresh reply's value.
    recorded_ = info->remote;
    return have;
}

void dropUnusablePartials(const std::string& stagingFolder, const DownloadTable& table, bool downloadsToo) {
    // Cutting this ending off a file name gives back the package name, which relies on
    // archiveFileName() putting the name first and a fixed ending after it.
    const std::string dataEnd = archiveFileName("") + std::string(kPartialEnd);
    const std::string infoEnd = archiveFileName("") + std::string(kPartialInfoEnd);
    // A set, so that the data file and the info file of one package are handled once. Deleting
    // waits until the listing is over, because changing a folder while iterating over it has no
    // defined effect on the iteration.
    std::set<std::string> names;
    std::vector<std::string> leftovers;
    std::error_code ec;
    // An error ends the listing without a report; what was gathered until then is still processed.
    for (std::filesystem::directory_iterator it(stagingFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.ends_with(dataEnd))
            names.insert(file.substr(0, file.size() - dataEnd.size()));
        else if (file.ends_with(infoEnd))
            names.insert(file.substr(0, file.size() - infoEnd.size()));
        else if (downloadsToo && file.starts_with(kDownloadPrefix))
            leftovers.push_back(stagingFolder + "/" + file); // a download cut by a crash
    }
    for (const std::string& file : leftovers)
        removeEntry(file);
    for (const std::string& name : names) {
        PartialDownload partial(stagingFolder + "/" + archiveFileName(name));
        const std::optional<PartialInfo> info = readInfo(partial.infoPath());
        const bool offered = info && std::any_of(table.begin(), table.end(), [&](const TqdDownload& entry) {
                                 return entry.InUse && entry.dName == name && entry.Version == info->version;
                             });
        // A missing, empty or irregular data file gives 0 or -1, which also clears an info file
        // left alone.
        if (!offered || regularFileSize(partial.dataPath()) <= 0)
            partial.remove();
    }
}

void PartialDownload::record(const std::string& version, const RemoteArchive& remote) {
    // Reset first, so that each early return below, and a write that throws, leaves nothing
    // recorded; PackageDownload then does not keep the bytes.
    recorded_.reset();
    struct stat data {};
    // A free name, a regular file or a link passes.
    if (::lstat(dataPath_.c_str(), &data) == 0 && !S_ISREG(data.st_mode) && !S_ISLNK(data.st_mode)) {
        removeInfo();
        return; // the place holds something of the user's: the download is not kept
    }
    if (holdsLineBreak(version) || holdsLineBreak(remote.etag) || holdsLineBreak(remote.lastModified)) {
        removeInfo();
        return; // values this file cannot hold: the download is not kept
    }
    std::string text;
    text += std::string(kVersion) + version + "\n";
    text += std::string(kLength) + std::to_string(remote.length) + "\n";
    text += std::string(kEtag) + remote.etag + "\n";
    text += std::string(kLastModified) + remote.lastModified + "\n";
    writeFileAtomic(infoPath_, text);
    recorded_ = remote;
}

std::vector<std::string> PartialDownload::rangeHeaders(std::int64_t have) const {
    std::vector<std::string> lines{"Range: bytes=" + std::to_string(have) + "-"};
    // If the archive has changed since, If-Range makes the server send the whole body with a 200
    // instead of a part that does not fit, and PackageDownload::begin() starts over. With 700
    // bytes at hand the first line is "Range: bytes=700-".
    if (recorded_)
        lines.push_back("If-Range: " + recorded_->validator());
    return lines;
}

void PartialDownload::removeInfo() {
    removeEntry(infoPath_);
    recorded_.reset();
}

void PartialDownload::remove() {
    removeEntry(dataPath_);
    removeInfo();
}

} // namespace km
