#include "install/previous_install.h"

#include "install/file_placement.h"
#include "install/package_installer.h"
#include "install/path_hashes.h"
#include "install/staged_archive.h"
#include "local/file_io.h"
#include "local/install_record.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <numeric>
#include <set>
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
        return std::unique_ptr<PreviousInstall>(new PreviousInstall(archivePath, folders, id));
    } catch (const std::exception&) {
        return nullptr; // an archive that cannot be read vouches for nothing
    }
}

PreviousInstall::PreviousInstall(const std::string& archivePath, const Folders& folders, std::string_view id)
    : reader_(archivePath), folders_(folders), id_(id), archiveName_(stagedArchiveName(id)),
      destination_(destinationFolder(folders, archiveName_).value_or(std::string())) {
    struct stat st {};
    if (::stat(archivePath.c_str(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
}

void PreviousInstall::load() {
    if (loaded_)
        return;
    loaded_ = true;
    try {
        ArchiveEntries entries = reader_.entries();
        manifest_ = entries.manifest();
        files_.reserve(manifest_->lines());
        forEachInstalledFile(reader_, std::move(entries), folders_, id_,
                             [&](InstalledFile&& file, const ArchiveEntries& walk) {
                                 files_.push_back({PathHashes::hashOf(file.target), file.extent.offset,
                                                   static_cast<std::uint32_t>(file.extent.size), file.adler,
                                                   static_cast<std::uint32_t>(walk.lineIndex())});
                             });
    } catch (const std::exception&) {
        // An archive that cannot be read vouches for nothing: as if there were no previous version.
        files_.clear();
    }
    byHash_.resize(files_.size());
    std::iota(byHash_.begin(), byHash_.end(), std::uint32_t{0});
    const auto byHash = [this](std::uint32_t a, std::uint32_t b) {
        return files_[a].targetHash < files_[b].targetHash;
    };
    std::stable_sort(byHash_.begin(), byHash_.end(), byHash);
    // A target written twice counts with its last entry, in the place of its
    // first. Entries of one hash are compared by their targets themselves.
    std::vector<bool> dropped(files_.size(), false);
    for (std::size_t run = 0, end = 0; run < byHash_.size(); run = end) {
        for (end = run + 1; end < byHash_.size() && !byHash(byHash_[run], byHash_[end]); ++end) {
        }
        for (std::size_t i = run; end - run > 1 && i < end; ++i) {
            if (dropped[byHash_[i]])
                continue;
            const std::string target = fileOf(files_[byHash_[i]]).target;
            for (std::size_t j = i + 1; j < end; ++j)
                if (!dropped[byHash_[j]] && fileOf(files_[byHash_[j]]).target == target) {
                    files_[byHash_[i]] = files_[byHash_[j]];
                    dropped[byHash_[j]] = true;
                }
        }
    }
    if (std::find(dropped.begin(), dropped.end(), true) != dropped.end()) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < files_.size(); ++i)
            if (!dropped[i])
                files_[kept++] = files_[i];
        files_.resize(kept);
        byHash_.resize(kept);
        std::iota(byHash_.begin(), byHash_.end(), std::uint32_t{0});
        std::stable_sort(byHash_.begin(), byHash_.end(), byHash);
    }
    files_.shrink_to_fit();
    byHash_.shrink_to_fit();
}

InstalledFile PreviousInstall::fileOf(const Recorded& file) const {
    Placement place = placeFile(destination_, relativePathOf(manifest_->line(file.line)), archiveName_);
    return {
        destination_, std::move(place.target), std::move(place.twin), file.adler, {file.offset, file.size}};
}

std::optional<InstalledFile> PreviousInstall::at(const std::string& target) {
    load();
    const std::uint64_t hash = PathHashes::hashOf(target);
    auto at = std::lower_bound(byHash_.begin(), byHash_.end(), hash,
                               [this](std::uint32_t i, std::uint64_t h) { return files_[i].targetHash < h; });
    for (; at != byHash_.end() && files_[*at].targetHash == hash; ++at)
        if (InstalledFile file = fileOf(files_[*at]); file.target == target)
            return file;
    return std::nullopt;
}

bool PreviousInstall::isArchive(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

bool PreviousInstall::leavesInPlace(const ArchiveReader& newArchive, const ArchiveReader::Extent& entry,
                                    const Placement& place) {
    const std::optional<InstalledFile> before = at(place.target);
    if (!before || before->extent.size != entry.size || before->twin != place.twin)
        return false;
    if (!pathExists(place.target) || (!place.twin.empty() && !pathExists(place.twin)))
        return false;
    try {
        return newArchive.trailerOf(entry) == before->adler;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> PreviousInstall::removeDropped(const PathHashes& written) {
    load();
    std::vector<std::string> removed;
    if (files_.empty())
        return removed;
    for (const Recorded& recorded : files_) {
        const InstalledFile file = fileOf(recorded);
        // A link at a product path is the user's; what it leads to is not looked at.
        if (!written.mayHold(file.target) && isRegularFileNoFollow(file.target) &&
            stillAsInstalled(reader_, file) && ::unlink(file.target.c_str()) == 0)
            removed.push_back(file.target);
        if (!file.twin.empty() && !written.mayHold(file.twin) && isRegularFileNoFollow(file.twin) &&
            twinStillAsMade(reader_, file) && ::unlink(file.twin.c_str()) == 0)
            removed.push_back(file.twin);
    }
    removeEmptiedFolders(destination_, removed);
    return removed;
}

} // namespace km
