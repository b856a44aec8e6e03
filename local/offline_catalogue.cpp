/*
 * Converts the portable download folder's catalogue between its JSON text and an OfflineCatalogue,
 * and keeps the list consistent while an archive is replaced. Reading goes from
 * readOfflineCatalogue, which bounds the file's size, through parseOfflineCatalogue to
 * packageFrom, which checks one entry; the first fault ends the read with an
 * OfflineCatalogueError, so a partly filled catalogue never gets out. A replacement runs
 * beginPlacing, then endPlacing, with the candidates held in `placing` in between. A catalogue
 * written between the two calls lists that package under "placing" and not under "packages", and
 * the parser insists on that separation.
 */
#include "local/offline_catalogue.h"

#include "local/archive_names.h"
#include "local/file_io.h"
#include "local/install_record.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unordered_set>

namespace km {

namespace {

using nlohmann::json;

std::string cannotRead(const std::string& path, const std::string& why) {
    return "Cannot read the offline catalogue \"" + path + "\": " + why;
}

// The system's reason of a file error, without the path it names again.
std::string reasonOf(const FileError& error) {
    // The path in quotes, a full stop and a space are searched for; what follows them is the
    // reason. A message without that part is returned whole.
    const std::string text = error.what();
    const std::string named = "\"" + error.path() + "\". ";
    const std::size_t at = text.find(named);
    return at == std::string::npos ? text : text.substr(at + named.size());
}

// Where in the text a parse error stopped: "line 3, column 17".
std::string positionText(std::string_view text, std::size_t byte) {
    const std::string_view read = text.substr(0, std::min(byte, text.size()));
    const std::size_t lineStart = read.rfind('\n');
    const std::size_t line = static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n')) + 1;
    const std::size_t column =
        lineStart == std::string_view::npos ? read.size() : read.size() - lineStart - 1;
    // A prefix that is empty or ends with a newline would give column 0. Columns count bytes, so a
    // two-byte UTF-8 letter counts twice.
    return "line " + std::to_string(line) + ", column " + std::to_string(std::max<std::size_t>(column, 1));
}

// Upper-case digits are refused; hexText writes the same lower-case form, so digests can be
// compared as plain text.
bool isSha256Hex(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// One package of the file; what a later format adds is left alone.
OfflinePackage packageFrom(const json& item, const std::string& path) {
    if (!item.is_object())
        throw OfflineCatalogueError(cannotRead(path, "a package is not an object"));
    // An absent field and one of another type get the same message. An empty text passes here; the
    // identifier, the digest and the two lines meet stricter checks below.
    auto text = [&](const char* key) {
        const auto it = item.find(key);
        if (it == item.end() || !it->is_string())
            throw OfflineCatalogueError(
                cannotRead(path, std::string("a package lacks the text \"") + key + "\""));
        return it->get<std::string>();
    };
    OfflinePackage p;
    p.id = text("id");
    p.name = text("name");
    p.version = text("version");
    p.size = text("size");
    p.sha256 = text("sha256");
    p.manifestLine = text("manifest_line");
    p.descriptionLine = text("description_line");
    p.date = text("date");
    // A number written as 3.0 is no integer to the JSON library and is refused; 0 is allowed.
    const auto size = item.find("archive_size");
    if (size == item.end() || !size->is_number_integer() || size->get<std::int64_t>() < 0)
        throw OfflineCatalogueError(cannotRead(path, "package " + p.id + " has no archive size"));
    p.archiveSize = size->get<std::int64_t>();
    // Required, not defaulted: OfflinePackage starts with vouched set to true, so a missing field
    // would otherwise claim a service's digest for the archive.
    const auto vouched = item.find("vouched");
    if (vouched == item.end() || !vouched->is_boolean())
        throw OfflineCatalogueError(
            cannotRead(path, "package " + p.id + " does not say whether it is vouched"));
    p.vouched = vouched->get<bool>();
    // offlineArchivePath makes a file name from the identifier, so it is checked before the
    // package is handed on.
    if (!isPlainPackageName(p.id))
        throw OfflineCatalogueError(cannotRead(path, "invalid package name [" + p.id + "]"));
    if (!isSha256Hex(p.sha256))
        throw OfflineCatalogueError(cannotRead(path, "package " + p.id + " has no valid SHA-256"));
    // The rows are built from these two lines as from a service's replies:
    // they must name the package itself.
    if (p.manifestLine != p.id)
        throw OfflineCatalogueError(
            cannotRead(path, "the manifest_line of package " + p.id + " is not " + p.id));
    // The closing bracket is part of the comparison: for package AB, "[I=AB][N=..." passes and
    // "[I=ABC][N=..." does not.
    if (!p.descriptionLine.starts_with("[I=" + p.id + "]"))
        throw OfflineCatalogueError(cannotRead(path, "the description_line of package " + p.id +
                                                         " does not begin with [I=" + p.id + "]"));
    return p;
}

} // namespace

// The pointer goes into `packages` and holds until that list changes. A package between
// beginPlacing and endPlacing is not found.
const OfflinePackage* OfflineCatalogue::find(std::string_view id) const {
    for (const OfflinePackage& p : packages)
        if (p.id == id)
            return &p;
    return nullptr;
}

// A replaced package keeps its position, so downloading it again does not reorder the list.
void OfflineCatalogue::put(OfflinePackage package) {
    for (OfflinePackage& p : packages) {
        if (p.id == package.id) {
            p = std::move(package);
            return;
        }
    }
    packages.push_back(std::move(package));
}

// With packages A, B, C and a new B, `placing` becomes old B, new B, `packages` becomes A, C and
// placingAt is 1. Candidates of an earlier call are dropped first.
void OfflineCatalogue::beginPlacing(OfflinePackage next) {
    placing.clear();
    // Stays at the end of the list when the package is not listed yet; `placing` then holds `next`
    // alone.
    placingAt = packages.size();
    for (std::size_t i = 0; i < packages.size(); ++i) {
        if (packages[i].id == next.id) {
            placing.push_back(std::move(packages[i]));
            packages.erase(packages.begin() + static_cast<std::ptrdiff_t>(i));
            placingAt = i;
            break;
        }
    }
    // `next` must come last: endPlacing takes the last candidate as the one now in place.
    placing.push_back(std::move(next));
}

void OfflineCatalogue::endPlacing() {
    if (placing.empty())
        return;
    // The index is capped at the list's length so that the insertion point stays valid if the list
    // became shorter meanwhile. With A, C and placingAt 1, the new B goes back between them; the
    // old B is discarded by the clear.
    packages.insert(packages.begin() + static_cast<std::ptrdiff_t>(std::min(placingAt, packages.size())),
                    std::move(placing.back()));
    placing.clear();
}

std::string offlineCataloguePath(const std::string& folder) {
    return folder + "/" + kOfflineCatalogueName;
}

std::string offlineArchivePath(const std::string& folder, std::string_view id) {
    return folder + "/" + archiveFileName(id);
}

// The field names must match those packageFrom asks for. "placing" is left out when empty, and
// placingAt is not written at all.
std::string offlineCatalogueText(const OfflineCatalogue& catalogue) {
    auto list = [](const std::vector<OfflinePackage>& from) {
        json items = json::array();
        for (const OfflinePackage& p : from) {
            items.push_back({{"id", p.id},
                             {"name", p.name},
                             {"version", p.version},
                             {"size", p.size},
                             {"archive_size", p.archiveSize},
                             {"sha256", p.sha256},
                             {"vouched", p.vouched},
                             {"manifest_line", p.manifestLine},
                             {"description_line", p.descriptionLine},
                             {"date", p.date}});
        }
        return items;
    };
    json file = {{"format", kOfflineCatalogueFormat}, {"packages", list(catalogue.packages)}};
    if (!catalogue.placing.empty())
        file["placing"] = list(catalogue.placing);
    // Bytes of the service's lines that are not UTF-8 become U+FFFD, as on screen.
    return file.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

OfflineCatalogue parseOfflineCatalogue(std::string_view text, const std::string& shownPath) {
    json file;
    try {
        file = json::parse(text);
    } catch (const json::parse_error& error) {
        // The parser reports a position past the last byte when it ran out of text, which tells a
        // truncated file from a malformed one.
        const bool early = error.byte > text.size();
        throw OfflineCatalogueError(cannotRead(
            shownPath, std::string(early ? "the text ends before the catalogue does" : "not valid JSON") +
                           " (" + positionText(text, error.byte) + ")"));
    }
    if (!file.is_object())
        throw OfflineCatalogueError(cannotRead(shownPath, "not a catalogue object"));
    const auto format = file.find("format");
    if (format == file.end() || !format->is_number_integer() || format->get<std::int64_t>() < 1)
        throw OfflineCatalogueError(cannotRead(shownPath, "no format version"));
    // Checked before the package list is looked at, so a newer file gets this message even if its
    // list has another layout.
    if (format->get<std::int64_t>() > kOfflineCatalogueFormat)
        throw OfflineCatalogueError("The offline catalogue \"" + shownPath +
                                    "\" was made by a newer Korvane Manager (format " +
                                    std::to_string(format->get<std::int64_t>()) +
                                    "); install a newer Korvane Manager on this computer to use it.");
    const auto packages = file.find("packages");
    if (packages == file.end() || !packages->is_array())
        throw OfflineCatalogueError(cannotRead(shownPath, "no package list"));
    OfflineCatalogue catalogue;
    std::unordered_set<std::string> ids;
    for (const json& item : *packages) {
        OfflinePackage p = packageFrom(item, shownPath);
        if (!ids.insert(p.id).second)
            throw OfflineCatalogueError(cannotRead(shownPath, "package " + p.id + " is listed twice"));
        catalogue.packages.push_back(std::move(p));
    }
    // An absent "placing" is normal. Present, its entries must share one identifier that
    // "packages" does not hold: B, B is accepted as the old and new archive of B, while A, B is
    // refused.
    if (const auto placing = file.find("placing"); placing != file.end()) {
        if (!placing->is_array())
            throw OfflineCatalogueError(cannotRead(shownPath, "the archives being placed are no list"));
        for (const json& item : *placing) {
            OfflinePackage p = packageFrom(item, shownPath);
            if (ids.contains(p.id))
                throw OfflineCatalogueError(cannotRead(shownPath, "package " + p.id + " is listed twice"));
            if (!catalogue.placing.empty() && catalogue.placing.front().id != p.id)
                throw OfflineCatalogueError(
                    cannotRead(shownPath, "the archives being placed are of more than one package"));
            catalogue.placing.push_back(std::move(p));
        }
    }
    return catalogue;
}

// "usb/korvane-catalogue.json" gives "usb", the bare file name gives "." and
// "/korvane-catalogue.json" gives "/". Other paths come back unchanged, and so does a folder that
// itself bears the catalogue's name.
std::string offlineFolderOf(const std::string& given) {
    const std::size_t slash = given.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(given) : std::string_view(given).substr(slash + 1);
    if (name != kOfflineCatalogueName || dirExists(given))
        return given;
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : given.substr(0, slash);
}

OfflineCatalogue readOfflineCatalogue(const std::string& folder) {
    const std::string path = offlineCataloguePath(folder);
    std::string text;
    try {
        std::uint64_t size = 0;
        const UniqueFd fd = openRegularFile(path, path, size);
        // Read at most one byte past the limit: a file that grows meanwhile is refused too.
        std::string piece(1 << 16, '\0');
        // A file whose size at opening is already over the limit skips the loop, so none of it is
        // read. The text's own length is tested as well because the file may have grown since.
        while (size <= kOfflineCatalogueMaxBytes && text.size() <= kOfflineCatalogueMaxBytes) {
            const std::size_t got = readPiece(fd, piece.data(), piece.size(), path);
            if (got == 0)
                break;
            text.append(piece.data(), got);
        }
        if (size > kOfflineCatalogueMaxBytes || text.size() > kOfflineCatalogueMaxBytes)
            throw OfflineCatalogueError(
                cannotRead(path, "it is larger than " + std::to_string(kOfflineCatalogueMaxBytes >> 20) +
                                     " MiB, more than a catalogue of any download folder holds"));
    } catch (const FileError& error) {
        // Both codes mean that the folder or its catalogue is not there, so the user is told how
        // to make one. Other file errors keep the system's reason.
        if (error.code() == ENOENT || error.code() == ENOTDIR)
            throw OfflineCatalogueError("\"" + folder +
                                        "\" is not a Korvane download folder; make one with download --to");
        throw OfflineCatalogueError(cannotRead(path, reasonOf(error)));
    }
    return parseOfflineCatalogue(text, path);
}

// Only an absent file counts as empty. A damaged or newer catalogue still throws, so it is not
// mistaken for a new folder and overwritten.
OfflineCatalogue readOfflineCatalogueIfAny(const std::string& folder) {
    if (!pathExists(offlineCataloguePath(folder)))
        return {};
    return readOfflineCatalogue(folder);
}

void writeOfflineCatalogue(const std::string& folder, const OfflineCatalogue& catalogue) {
    writeFileDurable(offlineCataloguePath(folder), offlineCatalogueText(catalogue));
}

// The high half of a byte comes first: 0x0a gives "0a". 32 bytes give the 64 digits isSha256Hex
// asks for. The bytes are unsigned so that the shift cannot yield a negative index.
std::string hexText(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xf];
    }
    return text;
}

std::string utcTimestampNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    // The stamp takes 20 characters and a terminating zero for a four-digit year. The Z in the
    // pattern is literal and holds because gmtime_r fills in UTC.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace km
