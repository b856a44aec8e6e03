#include "local/offline_catalogue.h"

#include "local/archive_names.h"
#include "local/file_io.h"
#include "local/install_record.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <ctime>

namespace km {

namespace {

using nlohmann::json;

std::string cannotRead(const std::string& path, const std::string& why) {
    return "Cannot read the offline catalogue \"" + path + "\": " + why;
}

bool isSha256Hex(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// One package of the file; what a later format adds is left alone.
OfflinePackage packageFrom(const json& item, const std::string& path) {
    if (!item.is_object())
        throw OfflineCatalogueError(cannotRead(path, "a package is not an object"));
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
    const auto size = item.find("archive_size");
    if (size == item.end() || !size->is_number_integer() || size->get<std::int64_t>() < 0)
        throw OfflineCatalogueError(cannotRead(path, "package " + p.id + " has no archive size"));
    p.archiveSize = size->get<std::int64_t>();
    const auto vouched = item.find("vouched");
    if (vouched == item.end() || !vouched->is_boolean())
        throw OfflineCatalogueError(
            cannotRead(path, "package " + p.id + " does not say whether it is vouched"));
    p.vouched = vouched->get<bool>();
    if (!isPlainPackageName(p.id))
        throw OfflineCatalogueError(cannotRead(path, "invalid package name [" + p.id + "]"));
    if (!isSha256Hex(p.sha256))
        throw OfflineCatalogueError(cannotRead(path, "package " + p.id + " has no valid SHA-256"));
    return p;
}

} // namespace

const OfflinePackage* OfflineCatalogue::find(std::string_view id) const {
    for (const OfflinePackage& p : packages)
        if (p.id == id)
            return &p;
    return nullptr;
}

void OfflineCatalogue::put(OfflinePackage package) {
    for (OfflinePackage& p : packages) {
        if (p.id == package.id) {
            p = std::move(package);
            return;
        }
    }
    packages.push_back(std::move(package));
}

std::string offlineCataloguePath(const std::string& folder) {
    return folder + "/" + kOfflineCatalogueName;
}

std::string offlineArchivePath(const std::string& folder, std::string_view id) {
    return folder + "/" + archiveFileName(id);
}

std::string offlineCatalogueText(const OfflineCatalogue& catalogue) {
    json packages = json::array();
    for (const OfflinePackage& p : catalogue.packages) {
        packages.push_back({{"id", p.id},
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
    const json file = {{"format", kOfflineCatalogueFormat}, {"packages", std::move(packages)}};
    // Bytes of the service's lines that are not UTF-8 become U+FFFD, as on screen.
    return file.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

OfflineCatalogue parseOfflineCatalogue(std::string_view text, const std::string& shownPath) {
    json file;
    try {
        file = json::parse(text);
    } catch (const json::parse_error& error) {
        throw OfflineCatalogueError(cannotRead(shownPath, error.what()));
    }
    if (!file.is_object())
        throw OfflineCatalogueError(cannotRead(shownPath, "not a catalogue object"));
    const auto format = file.find("format");
    if (format == file.end() || !format->is_number_integer() || format->get<std::int64_t>() < 1)
        throw OfflineCatalogueError(cannotRead(shownPath, "no format version"));
    if (format->get<std::int64_t>() > kOfflineCatalogueFormat)
        throw OfflineCatalogueError("The offline catalogue \"" + shownPath +
                                    "\" was made by a newer Korvane Manager (format " +
                                    std::to_string(format->get<std::int64_t>()) +
                                    "); install a newer Korvane Manager on this computer to use it.");
    const auto packages = file.find("packages");
    if (packages == file.end() || !packages->is_array())
        throw OfflineCatalogueError(cannotRead(shownPath, "no package list"));
    OfflineCatalogue catalogue;
    for (const json& item : *packages) {
        OfflinePackage p = packageFrom(item, shownPath);
        if (catalogue.find(p.id))
            throw OfflineCatalogueError(cannotRead(shownPath, "package " + p.id + " is listed twice"));
        catalogue.packages.push_back(std::move(p));
    }
    return catalogue;
}

OfflineCatalogue readOfflineCatalogue(const std::string& folder) {
    const std::string path = offlineCataloguePath(folder);
    std::string text;
    try {
        text = readWholeFile(path);
    } catch (const FileError& error) {
        throw OfflineCatalogueError(cannotRead(path, error.what()));
    }
    return parseOfflineCatalogue(text, path);
}

OfflineCatalogue readOfflineCatalogueIfAny(const std::string& folder) {
    if (!pathExists(offlineCataloguePath(folder)))
        return {};
    return readOfflineCatalogue(folder);
}

void writeOfflineCatalogue(const std::string& folder, const OfflineCatalogue& catalogue) {
    writeFileDurable(offlineCataloguePath(folder), offlineCatalogueText(catalogue));
}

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
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace km
