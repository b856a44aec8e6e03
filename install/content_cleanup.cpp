#include "install/content_cleanup.h"

#include "install/archive_reader.h"
#include "install/file_placement.h"
#include "install/library_check.h"
#include "install/mono_twin.h"
#include "install/package_installer.h"
#include "install/safe_paths.h"
#include "install/staged_archive.h"
#include "install/staging_names.h"
#include "local/file_io.h"
#include "local/finder_store.h"
#include "local/install_record.h"
#include "local/instance_lock.h"
#include "local/library_move.h"
#include "local/release_list.h"
#include "local/well_known_folders.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <unistd.h>

namespace km {
namespace {

namespace fs = std::filesystem;

// Drops a trailing slash, which lexically_normal keeps: "/a/b/" becomes "/a/b". Without this,
// equal folders would compare as different and filename() would be empty. The root stays as it is.
fs::path normalFolder(const std::string& path) {
    fs::path p = fs::path(path).lexically_normal();
    if (!p.has_filename() && p != p.root_path())
        p = p.parent_path();
    return p;
}

// `inner` is `outer` or lies below it.
bool within(const fs::path& inner, const fs::path& outer) {
    // Compares by components, not characters: against "/a", "/a/b" gives "b" and "/a" gives ".",
    // both inside, while "/ab" gives "../ab". The result is empty when one path is absolute and
    // the other relative, which counts as outside.
    const fs::path rest = inner.lexically_relative(outer);
    return !rest.empty() && *rest.begin() != "..";
}

bool goesTo(const Folders& folders, std::string_view id, const std::string& root) {
    const auto destination = destinationFolder(folders, stagedArchiveName(id));
    return destination && *destination == root;
}

// Decides for each file the archive installed in `root` whether it still
// holds what was installed: `ours[target]` is true once one package's entry
// vouches for it. A linked folder on the way is followed, as the install
// followed it; a link at the file's own name is left out. With `copiedTo`,
// the files judged are the copies of those below `root` there.
void judgeManifestTargets(const Folders& folders, const std::string& root, std::string_view id,
                          std::map<std::string, bool>& ours, const std::string& copiedTo) {
    ArchiveReader reader(stagedArchivePath(folders, id));
    for (InstalledFile file : installedFiles(reader, folders, id)) {
        if (file.destination != root)
            continue;
        if (!copiedTo.empty()) {
            if (!file.target.starts_with(root + "/"))
                continue;
            file.target = copiedTo + file.target.substr(root.size());
            file.twin.clear();
        }
        // A file of the user's may stand at a product path as a link; the link
        // is never judged by what it leads to.
        if (pathExists(file.target) && !isLinkNoFollow(file.target)) {
            bool& mine = ours[file.target];
            mine = mine || stillAsInstalled(reader, file);
        }
        if (!file.twin.empty() && pathExists(file.twin) && !isLinkNoFollow(file.twin)) {
            bool& mine = ours[file.twin];
            mine = mine || twinStillAsMade(reader, file);
        }
    }
}

// Package names of the record, those of an empty version too; an unreadable
// record names none, and the staged archives still do.
std::vector<std::string> recordedPackageNames(const Folders& folders) {
    std::vector<std::string> names;
    try {
        for (RecordedPackage& package : recordedPackages(folders.installRecordPath(), EmptyVersions::Keep))
            names.push_back(std::move(package.id));
    } catch (const std::exception&) {
        return {};
    }
    return names;
}

// The archives of the staging folder that are the program's: an archive of
// the user's vouches for nothing.
std::vector<std::string> stagedPackages(const Folders& folders) {
    std::vector<std::string> names;
    for (const std::string& id : stagingPackageIds(folders))
        if (pathExists(stagedArchivePath(folders, id)))
            names.push_back(id);
    return names;
}

} // namespace

void removeIfEmpty(const std::string& folder) {
    if (isLinkNoFollow(folder) || ::rmdir(folder.c_str()) == 0)
        return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec || it == fs::directory_iterator() || it->path().filename() != kFinderStoreName)
        return;
    if (it.increment(ec); ec || it != fs::directory_iterator())
        return;
    ::unlink((folder + "/" + kFinderStoreName).c_str());
    ::rmdir(folder.c_str());
}

namespace {

// Two counts, because the product's own folder may go with empty subfolders in it, while a folder
// of another name may not. One subfolder holding "x.wav" gives files 1 and entries 2.
struct Leftovers {
    std::size_t files = 0;   // anything but a folder or a Finder store file
    std::size_t entries = 0; // the same, and folders
};

Leftovers leftoversIn(const std::string& folder) {
    Leftovers left;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == kFinderStoreName)
            continue;
        ++left.entries;
        if (!it->is_directory(ec) || it->is_symlink(ec))
            ++left.files;
    }
    return left;
}

// Shortens paths for messages: with the home "/home/u", "/home/u/Music" shows as "~/Music" and the
// home itself as "~".
std::string shownFolder(const std::string& folder, const std::string& home) {
    const fs::path path = normalFolder(folder);
    const fs::path homePath = normalFolder(home);
    if (!home.empty() && within(path, homePath)) {
        const fs::path rest = path.lexically_relative(homePath);
        return rest == "." ? "~" : "~/" + rest.string();
    }
    return path.string();
}

std::string filesText(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

// "Kept …" for the files the user changed and the others the product did
// not install; `others` is nothing when they were not counted.
std::string keptLine(std::size_t changed, std::optional<std::size_t> others, const std::string& shown) {
    const std::string notOurs =
        others ? "that Korvane did not install" : "every file that Korvane did not install";
    if (changed == 0 && others && *others == 0)
        return {};
    if (changed == 0)
        return "Kept " + (others ? filesText(*others) + " " : std::string()) + notOurs + " in " + shown + ".";
    if (others && *others == 0)
        return "Kept " + filesText(changed) + " that you changed in " + shown + ".";
    return "Kept " + filesText(changed) + " that you changed and " +
           (others ? std::to_string(*others) + " " + notOurs : notOurs) + " in " + shown + ".";
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

// "Kept <folder>: the archive of … cannot be read …", then the line of the
// files the user changed.
std::string unknownArchivesLine(const std::string& shown, const std::vector<std::string>& packages,
                                std::size_t changed) {
    const bool one = packages.size() == 1;
    std::string line = "Kept " + shown + ": the archive" + (one ? " of " : "s of ") + joined(packages) +
                       " cannot be read from the staging folder, so " + (one ? "its" : "their") +
                       " files there are not known.";
    if (changed > 0)
        line.append("\n").append(keptLine(changed, 0, shown));
    return line;
}

} // namespace

ContentFiles productFilesIn(const Folders& folders, const std::string& root, const std::string& copiedTo) {
    ContentFiles found;
    if (root.empty() || !fs::path(root).is_absolute())
        return found;
    std::set<std::string> seen;
    std::map<std::string, bool> ours;
    std::vector<std::string> names = recordedPackageNames(folders);
    const std::size_t recorded = names.size();
    for (auto& staged : stagedPackages(folders))
        names.push_back(std::move(staged));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (!isPlainPackageName(name) || !goesTo(folders, name, root) || !seen.insert(name).second)
            continue;
        try {
            judgeManifestTargets(folders, root, name, ours, copiedTo);
        } catch (const std::exception&) {
            // A staged archive of a package that was never recorded installed nothing we must know.
            if (i < recorded)
                found.unknownPackages.push_back(name);
        }
    }
    for (const auto& [file, mine] : ours) {
        if (mine)
            found.files.push_back(file);
        else
            found.changed.push_back(file);
    }
    return found;
}

void removeFilesAndEmptiedFolders(const std::string& root, const std::vector<std::string>& files) {
    const fs::path top = normalFolder(root);
    std::set<std::string> emptied;
    for (const auto& file : files) {
        if (isFolderNoFollow(file) || ::unlink(file.c_str()) != 0)
            continue;
        for (fs::path folder = fs::path(file).lexically_normal().parent_path();
             folder != top && within(folder, top); folder = folder.parent_path())
            emptied.insert(folder.string());
    }
    // Deepest first, so a parent is tried after its children went.
    std::vector<std::string> order(emptied.begin(), emptied.end());
    std::sort(order.begin(), order.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& folder : order)
        removeIfEmpty(folder);
}

std::string keptLineFor(const std::string& folder, std::size_t changed,
                        const std::vector<std::string>& unknownPackages, const std::string& home) {
    if (!pathExists(folder))
        return {};
    if (!unknownPackages.empty())
        return unknownArchivesLine(shownFolder(folder, home), unknownPackages, changed);
    const Leftovers left = leftoversIn(folder);
    return keptLine(changed, left.files - std::min(left.files, changed), shownFolder(folder, home));
}

ContentFiles productContentFiles(const Folders& folders) {
    return productFilesIn(folders, folders.content);
}

ContentFiles productStagingFiles(const Folders& folders) {
    return productFilesIn(folders, folders.staging);
}

std::string cleanStagingFolder(const Folders& folders, const ContentFiles& found,
                               const std::set<std::string>& ids) {
    if (folders.staging.empty() || !isFolderNoFollow(folders.staging))
        return {};
    removeFilesAndEmptiedFolders(folders.staging, found.files);
    std::vector<std::string> own;
    std::error_code ec;
    for (fs::directory_iterator it(folders.staging, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isStagingFileName(name, ids) && !it->is_directory(ec))
            own.push_back(it->path().string()); // a link to a folder goes as the link
    }
    for (const std::string& file : own)
        ::unlink(file.c_str());
    removeIfEmpty(folders.staging);
    return keptLineFor(folders.staging, found.changed.size(), {}, folders.home);
}

std::string cleanContentFolder(const Folders& folders, const ContentFiles& found) {
    if (folders.content.empty() || !fs::path(folders.content).is_absolute() || !dirExists(folders.content))
        return {};
    const fs::path content = normalFolder(folders.content);
    removeFilesAndEmptiedFolders(folders.content, found.files);

    const std::string shown = shownFolder(folders.content, folders.home);
    if (!found.unknownPackages.empty())
        return unknownArchivesLine(shown, found.unknownPackages, found.changed.size());
    if (!folders.home.empty() && within(normalFolder(folders.home), content))
        // Never counted: it would mean walking the whole home folder or disk.
        return keptLine(found.changed.size(), std::nullopt, shown);
    const Leftovers left = leftoversIn(folders.content);
    const bool nothingOfTheUser = isOwnContentFolder(folders.content) ? left.files == 0 : left.entries == 0;
    // A content folder named through a link: its folder is cleaned, the link stays.
    if (nothingOfTheUser && !isLinkNoFollow(folders.content) &&
        contentFolderRemovable(folders.content, folders)) {
        removeTree(folders.content);
        return {};
    }
    return keptLine(found.changed.size(), left.files - std::min(left.files, found.changed.size()), shown);
}

std::string cleanDataFolder(const Folders& folders) {
    if (folders.data.empty() || !isFolderNoFollow(folders.data))
        return {};
    for (const std::string& file :
         {folders.systemLinkPath(), folders.pluginSettingsPath(), folders.bq6Path(),
          folders.productListPath(), folders.data + "/" + kMoveJournalName,
          folders.data + "/" + kInstanceLockName, folders.installRecordPath(), folders.logPath(),
          folders.errorDumpPath(), folders.data + "/" + kReleaseSerialName})
        if (!isFolderNoFollow(file))
            ::unlink(file.c_str());
    removeOwnTempFiles(folders.data);
    if (isFolderNoFollow(folders.installer)) {
        removeOwnTempFiles(folders.installer);
        removeIfEmpty(folders.installer);
    }
    removeIfEmpty(folders.data);
    if (!pathExists(folders.data))
        return {};
    return keptLine(0, leftoversIn(folders.data).files, shownFolder(folders.data, folders.home));
}

bool contentFolderRemovable(const std::string& content, const Folders& folders) {
    if (content.empty() || !fs::path(content).is_absolute())
        return false;
    const fs::path path = normalFolder(content);
    if (path == path.root_path())
        return false;
    std::vector<std::string> holders = wellKnownFolders(folders.home);
    holders.push_back(folders.home);
    holders.push_back(folders.documents);
    for (const std::string& holder : holders)
        if (!holder.empty() && within(normalFolder(holder), path))
            return false;
    for (const std::string* inner : {&folders.data, &folders.staging, &folders.components, &folders.vst})
        if (!inner->empty() && within(normalFolder(*inner), path) && normalFolder(*inner) != path)
            return false;
    return true;
}

// Judges by the last path component alone, wherever the folder lies; a trailing slash makes no
// difference.
bool isOwnContentFolder(const std::string& content) {
    return normalFolder(content).filename() == "Korvane3";
}

} // namespace km

namespace km {

std::string folderShownToUser(const std::string& folder, const std::string& home) {
    return shownFolder(folder, home);
}

} // namespace km
