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
// A larger catalogue file is refused unread: one package takes about 500
// bytes, so this is some 130,000 packages, far more than a service offers.
inline constexpr std::uint64_t kOfflineCatalogueMaxBytes = std::uint64_t{64} << 20;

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
    // While an archive replaces the one under its name: what the folder may
    // then hold under that name (the old archive and the new one), its
    // package being out of `packages` meanwhile. A file written then names
    // exactly what is on disk whenever a download is killed: a reader keeps
    // the candidate the archive matches (a reader that does not know the
    // field sees the package absent).
    std::vector<OfflinePackage> placing;
    std::size_t placingAt = 0; // where the package goes back in `packages`

    const OfflinePackage* find(std::string_view id) const;
    // Replaces the package of the same identifier, or appends it.
    void put(OfflinePackage package);
    // Before `next`'s archive is renamed into place; then endPlacing.
    void beginPlacing(OfflinePackage next);
    // After the rename: `next` takes its package's place in `packages`.
    void endPlacing();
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

// The folder a user named: the folder of the catalogue file when the path
// names that file itself.
std::string offlineFolderOf(const std::string& given);

// Throws OfflineCatalogueError: "… is not a Korvane download folder …"
// when the folder or its catalogue file does not exist, and for a file over
// kOfflineCatalogueMaxBytes.
OfflineCatalogue readOfflineCatalogue(const std::string& folder);
// An empty catalogue when the folder holds no catalogue file yet.
OfflineCatalogue readOfflineCatalogueIfAny(const std::string& folder);
// Temporary file and rename. Throws FileError.
void writeOfflineCatalogue(const std::string& folder, const OfflineCatalogue& catalogue);

// Lower-case hex of bytes, and the UTC time stamp of the catalogue's dates.
std::string hexText(const unsigned char* bytes, std::size_t size);
std::string utcTimestampNow();

} // namespace km
