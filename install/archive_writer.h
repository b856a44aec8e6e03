// Writes package archives: little-endian manifest length, UTF-8 manifest of
// "path~size" lines, then one zlib stream per file in manifest order. An entry
// named ".DS_Store" gets the line "path~0" and no data, as readers skip it.
#pragma once

#include <string>
#include <vector>

namespace km {

struct ArchiveFile {
    std::string relativePath; // "/" separated
    std::string contents;     // raw bytes
};

// Builds the archive bytes in memory (small archives, tests).
std::string buildArchive(const std::vector<ArchiveFile>& files, int level = 6);
// Packs every regular file below `folder` (sorted by path) into `archivePath`,
// streaming one file at a time; ".DS_Store" files and symbolic links are left
// out. The archive is renamed into place once complete. Throws FileError /
// std::runtime_error (also for a path holding "~" or a line break).
void packFolder(const std::string& folder, const std::string& archivePath, int level = 6);

} // namespace km
