// The product's own files in the content folder. The content folder is named
// by the user (the system link file), so it may be a folder full of the
// user's own files: the uninstall removes only what the product put there,
// as the manifests of the staged archives list it, and of that only what
// still holds what was installed. A linked folder below the content folder
// is followed as the install followed it; a link at a product path, and a
// linked folder itself, stay.
#pragma once

#include "local/folders.h"

#include <set>
#include <string>
#include <vector>

namespace km {

struct ContentFiles {
    // Absolute paths below the content folder that the product wrote and
    // that still hold what it wrote: the manifests' targets and their mono
    // twins, checked against the staged archives' entries.
    std::vector<std::string> files;
    // Files of those names that the user changed since: kept.
    std::vector<std::string> changed;
    // Content packages whose staged archive cannot be read: what they
    // installed is not known.
    std::vector<std::string> unknownPackages;
};

// The packages of the installation record, and any other archive in the
// staging folder, whose files go to the content folder. Reads only (each
// file once); call it before the data folder and the staging folder are
// removed.
ContentFiles productContentFiles(const Folders& folders);

// The same for the staging folder: the files the AAX packages installed there.
ContentFiles productStagingFiles(const Folders& folders);

// The product's files below `root` that the recorded and staged packages
// installed there (productContentFiles for the content folder). With
// `copiedTo`, their copies in that folder instead (the AAX bundles, which
// are unpacked into the staging folder and copied from there).
ContentFiles productFilesIn(const Folders& folders, const std::string& root,
                            const std::string& copiedTo = {});

// Removes `found.files` from the staging folder, the folders that became
// empty, and the files the program keeps there for the packages `ids`
// (isStagingFileName: archives, version notes, partial downloads, cut
// downloads, temporary files; a link of such a name as the link), then the
// staging folder when it is empty. Returns the line that tells what was
// kept, or the empty text.
std::string cleanStagingFolder(const Folders& folders, const ContentFiles& found,
                               const std::set<std::string>& ids);

// Removes `found.files`, then the folders below the content folder that
// became empty, then the content folder itself when contentFolderRemovable()
// allows it, it is no link, and nothing of the user's is left (or, for the
// product's own folder, no file of the user's). Returns the line that tells
// what was kept, or the empty text when nothing is worth saying.
std::string cleanContentFolder(const Folders& folders, const ContentFiles& found);

// False for the content folders whose removal would take more than the
// product: a relative path, "/", the home folder, its well-known folders
// (wellKnownFolders) and their parents, and the parents of the product's
// other folders.
bool contentFolderRemovable(const std::string& content, const Folders& folders);

// The default content folder, or one named "Korvane3" like it.
bool isOwnContentFolder(const std::string& content);

// Removes from the data folder the files that the program writes there (its
// side files, the record, the log, the journal and the lock), then the
// installer folder and the data folder when they are empty. Returns the line
// that tells what was kept, or the empty text.
std::string cleanDataFolder(const Folders& folders);

// Steps the clean-ups share.

// Removes `files` below `root`, then the folders below `root` that became
// empty (removeIfEmpty); `root` itself stays.
void removeFilesAndEmptiedFolders(const std::string& root, const std::vector<std::string>& files);
// Removes the folder when it holds nothing but a Finder store file. A link
// to a folder is no folder of the product's: it stays with what it leads to.
void removeIfEmpty(const std::string& folder);
// The line that tells what stays in `folder` after its clean-up: `changed`
// files the user changed and the others it holds, or, when `unknownPackages`
// is not empty, that their files there are not known. Empty when the folder
// is gone or nothing stays.
std::string keptLineFor(const std::string& folder, std::size_t changed,
                        const std::vector<std::string>& unknownPackages, const std::string& home);
// `folder` as the kept lines name it: from "~" when it lies below `home`.
std::string folderShownToUser(const std::string& folder, const std::string& home);

} // namespace km
