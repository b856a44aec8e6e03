/*
 * Builds the text of a release list from a catalogue folder. The serial and expiry are checked
 * first, so bad arguments fail before any archive is packed. The catalogue is then loaded, its
 * archives are prepared in a temporary folder, and each package is listed with the hash and size
 * of its archive file. That folder lasts until the function returns or throws, since the files are
 * read from it.
 */
#include "tools/qxp3/release_command.h"

#include "install/archive_sha256.h"
#include "local/file_io.h"
#include "local/offline_catalogue.h"
#include "local/release_list.h"
#include "tools/download_service/catalogue.h"
#include "tools/download_service/download_service.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace km::tools {

namespace {

// A folder for the packed archives, removed with them.
class WorkFolder {
public:
    WorkFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qxp3-release-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so the path is stored only
        // afterwards. If this throws, the destructor does not run and nothing is removed.
        if (!::mkdtemp(pattern.data()))
            throw FileError("Cannot create folder", pattern, errno);
        path_ = pattern;
    }
    ~WorkFolder() { removeTree(path_); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace

std::string releaseListOfCatalogue(const std::string& catalogueFolder, const std::string& serial,
                                   const std::string& expires) {
    ReleaseList list;
    const auto [end, error] = std::from_chars(serial.data(), serial.data() + serial.size(), list.serial);
    // from_chars stops at the first character it cannot use, so "12x" is caught by the end check,
    // and "-5" parses but fails the sign check.
    if (serial.empty() || error != std::errc() || end != serial.data() + serial.size() || list.serial < 0)
        throw std::runtime_error("the serial must be a whole number of 0 or more, not \"" + serial + "\"");
    if (!parseUtcTimestamp(expires))
        throw std::runtime_error("the expiry must be a UTC time such as 2027-02-01T00:00:00Z, not \"" +
                                 expires + "\"");
    list.expires = expires;

    const service::Catalogue catalogue = service::loadCatalogue(catalogueFolder);
    // Folder sources are packed as the service packs them when it starts.
    const WorkFolder work;
    const std::map<std::string, std::string> archives =
        service::prepareArchives(catalogueFolder, catalogue, work.path());
    for (const service::PackageEntry& package : catalogue.packages) {
        const std::string& path = archives.at(package.id);
        const Sha256Digest digest = sha256OfFile(path);
        list.packages.push_back({package.id, package.version, hexText(digest.data(), digest.size()),
                                 static_cast<std::int64_t>(std::filesystem::file_size(path))});
    }
    return releaseListText(list);
}

} // namespace km::tools
