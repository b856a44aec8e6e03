// The portable download folder: package archives fetched on one computer,
// carried on a drive and installed on another that never goes online. The
// catalogue file beside the archives tells what each archive is, so that the
// offline computer can list and check them without a service.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace km {

// The catalogue file's format; a reader takes every format up to its own.
inline constexpr int kOfflineCatalogueFormat = 1;
inline constexpr const char* kOfflineCatalogueName = "korvane-catalogue.json";

struct OfflinePackage {
    std::string id;
    std::string name;
    std::string version;
    std::string size; // the size text the catalogue shows, e.g. "3 MB"
    std::int64_t archiveSize = 0;
    std::string sha256; // 64 lower-case hex digits of the archive
    // False when the service sent no digest and the hash is the download's own.
    bool vouched = true;
    std::string manifestLine;    // the manifest's line for the package
    std::string descriptionLine; // "[I=ID][N=...][V=...][S=...]"
    std::string date;            // when it was downloaded, UTC, "2027-01-02T07:50:00Z"
};

struct OfflineCatalogue {
    std::vector<OfflinePackage> packages; // in the order of the service's descriptions

    const OfflinePackage* find(std::string_view id) const;
    // Replaces the package of the same identifier, or appends it.
    void put(OfflinePackage package);
};

// A catalogue file that cannot be read or is of a newer format; the message
// names the file.
class OfflineCatalogueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string offlineCataloguePath(const std::string& folder);
std::string offlineArchivePath(const std::string& folder, std::string_view id);

std::string offlineCatalogueText(const OfflineCatalogue& catalogue);
// `shownPath` names the file in errors. Throws OfflineCatalogueError.
OfflineCatalogue parseOfflineCatalogue(std::string_view text, const std::string& shownPath);

// Throws OfflineCatalogueError, also when the file does not exist.
OfflineCatalogue readOfflineCatalogue(const std::string& folder);
// An empty catalogue when the folder holds no catalogue file yet.
OfflineCatalogue readOfflineCatalogueIfAny(const std::string& folder);
// Temporary file and rename. Throws FileError.
void writeOfflineCatalogue(const std::string& folder, const OfflineCatalogue& catalogue);

// Lower-case hex of bytes, and the UTC time stamp of the catalogue's dates.
std::string hexText(const unsigned char* bytes, std::size_t size);
std::string utcTimestampNow();

} // namespace km
