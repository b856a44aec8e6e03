// The product's own files in the content folder. The content folder is named
// by the user (the system link file), so it may be a folder full of the
// user's own files: the uninstall removes only what the product put there,
// as the manifests of the staged archives list it, and of that only what
// still holds what was installed. A linked folder below the content folder
// is followed as the install followed it; a link at a product path, and a
// linked folder itself, stay.
#pragma once

#include "local/folders.h"

#include <string>
#include <vector>

namespace km {

struct ContentFiles {
    // Absolute paths below the content folder that the product wrote and
    // that still hold what it wrote: the manifests' targets and their mono
    // twins, checked against the staged archives' entries.
    std::vector<std::string> files;
    // Files of those names that the user changed since: kept.
    std::size_t changed = 0;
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

// Removes `found.files` from the staging folder, the folders that became
// empty, and the files the program keeps there (archives, version notes,
// partial downloads, cut downloads, temporary files; a link of such a name
// as the link), then the staging folder when it is empty. Returns the line
// that tells what was kept, or the empty text.
std::string cleanStagingFolder(const Folders& folders, const ContentFiles& found);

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

// `folder` as the kept lines name it: from "~" when it lies below `home`.
std::string folderShownToUser(const std::string& folder, const std::string& home);

} // namespace km
