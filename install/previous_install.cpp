#include "install/previous_install.h"

#include "install/file_placement.h"
#include "install/staged_archive.h"
#include "local/file_io.h"
#include "local/install_record.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace km {

namespace {

// The folders of `removed` below `root` that are empty now, innermost
// first; rmdir takes neither a link nor a folder with anything in it.
void removeEmptiedFolders(const std::string& root, const std::vector<std::string>& removed) {
    namespace fs = std::filesystem;
    const fs::path top = fs::path(root).lexically_normal();
    std::set<std::string> folders;
    for (const std::string& file : removed)
        for (fs::path folder = fs::path(file).lexically_normal().parent_path();
             folder != top && !folder.lexically_relative(top).empty() &&
             *folder.lexically_relative(top).begin() != "..";
             folder = folder.parent_path())
            folders.insert(folder.string());
    std::vector<std::string> order(folders.begin(), folders.end());
    std::sort(order.begin(), order.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& folder : order)
        ::rmdir(folder.c_str());
}

} // namespace

std::unique_ptr<PreviousInstall> PreviousInstall::open(const Folders& folders, std::string_view id,
                                                       const std::string& recordedVersion) {
    const std::string archivePath = stagedArchivePath(folders, id);
    if (recordedVersion.empty() || !isPlainPackageName(id) || !fileExists(archivePath))
        return nullptr;
    const std::optional<std::string> staged = readStagedVersion(archivePath);
    if (!staged || *staged != recordedVersion)
        return nullptr;
    try {
        ArchiveReader reader(archivePath);
        std::vector<InstalledFile> files = installedFiles(reader, folders, id);
        return std::unique_ptr<PreviousInstall>(new PreviousInstall(archivePath, std::move(files)));
    } catch (const std::exception&) {
        return nullptr; // an archive that cannot be read vouches for nothing
    }
}

PreviousInstall::PreviousInstall(const std::string& archivePath, std::vector<InstalledFile> files)
    : reader_(archivePath), files_(std::move(files)) {
    struct stat st {};
    if (::stat(archivePath.c_str(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    for (std::size_t i = 0; i < files_.size(); ++i)
        byTarget_[files_[i].target] = i;
}

const InstalledFile* PreviousInstall::at(const std::string& target) const {
    const auto it = byTarget_.find(target);
    return it == byTarget_.end() ? nullptr : &files_[it->second];
}

bool PreviousInstall::isArchive(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

bool PreviousInstall::leavesInPlace(const ArchiveReader& newArchive, const ArchiveEntry& entry,
                                    const Placement& place) const {
    const InstalledFile* before = at(place.target);
    if (before == nullptr || before->extent.size != entry.size || before->twin != place.twin)
        return false;
    if (!pathExists(place.target) || (!place.twin.empty() && !pathExists(place.twin)))
        return false;
    try {
        return newArchive.trailerOf(entry) == before->adler;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> PreviousInstall::removeDropped(const std::set<std::string>& written) {
    std::vector<std::string> removed;
    if (files_.empty())
        return removed;
    for (const InstalledFile& file : files_) {
        // A link at a product path is the user's; what it leads to is not looked at.
        if (!written.contains(file.target) && isRegularFileNoFollow(file.target) &&
            stillAsInstalled(reader_, file) && ::unlink(file.target.c_str()) == 0)
            removed.push_back(file.target);
        if (!file.twin.empty() && !written.contains(file.twin) && isRegularFileNoFollow(file.twin) &&
            twinStillAsMade(reader_, file) && ::unlink(file.twin.c_str()) == 0)
            removed.push_back(file.twin);
    }
    removeEmptiedFolders(files_.front().destination, removed);
    return removed;
}

} // namespace km
