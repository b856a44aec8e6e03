// Which files of the staging folder are the program's, told by their names:
// the archive of a package the program knows, with its side files, and the
// program's own temporary files. Any other name is the user's, an archive of
// the user's among them ("mine.qxp3", an identifier in another letter case).
#pragma once

#include "local/folders.h"

#include <set>
#include <string>
#include <string_view>

namespace km {

// The packages whose files the staging folder may hold: those the
// installation record names and those with a version note beside their
// archive (id + ".qxp3.version"), spelled as they stand there. Reads only.
std::set<std::string> stagingPackageIds(const Folders& folders);

// id + ".qxp3", ".qxp3.version", ".qxp3.partial" or ".qxp3.partial.info" for
// an id of `ids` (exact, letter case included); a download in progress
// (isDownloadTempName); a cut write (isOwnTempName).
bool isStagingFileName(std::string_view name, const std::set<std::string>& ids);

} // namespace km
