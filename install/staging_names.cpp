/*
 * Gathers the package ids that vouch for files in the staging folder, then judges single names
 * against them. The set is built once from the record and the folder and passed to each name test,
 * which touches no disk.
 */
#include "install/staging_names.h"

#include "install/staged_archive.h"
#include "local/archive_names.h"
#include "local/file_io.h"
#include "local/install_record.h"

#include <exception>
#include <filesystem>

namespace km {
namespace {} // namespace

std::set<std::string> stagingPackageIds(const Folders& folders) {
    const std::string noteEnd = archiveFileName("") + std::string(kVersionNoteEnd);
    std::set<std::string> ids;
    try {
        for (RecordedPackage& package : recordedPackages(folders.installRecordPath(), EmptyVersions::Keep))
            if (isPlainPackageName(package.id))
                ids.insert(std::move(package.id));
    } catch (const std::exception&) {
        // An unreadable record names none; the version notes still do.
    }
    // With error codes instead of exceptions, a missing or unreadable folder just ends the loop,
    // and the ids found so far are returned.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folders.staging, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(noteEnd) || !it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        std::string id = name.substr(0, name.size() - noteEnd.size());
        if (isPlainPackageName(id))
            ids.insert(std::move(id));
    }
    return ids;
}

bool isStagingFileName(std::string_view name, const std::set<std::string>& ids) {
    if (isDownloadTempName(name) || isOwnTempName(name))
        return true;
    for (const std::string& id : ids) {
        const std::string archive = stagedArchiveName(id);
        if (!name.starts_with(archive))
            continue;
        // Start, end and exact length must all fit: without the length, "0SD.qxp3-old.version"
        // would pass as a side file of "0SD".
        for (std::string_view end : kArchiveFileEnds)
            if (name.size() == archive.size() + end.size() && name.ends_with(end))
                return true;
    }
    return false;
}

} // namespace km
