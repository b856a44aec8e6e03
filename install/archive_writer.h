// Writes package archives: little-endian manifest length, UTF-8 manifest of
// "path~size" lines, then one zlib stream per file in manifest order.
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
// streaming one file at a time. Throws FileError / std::runtime_error.
void packFolder(const std::string& folder, const std::string& archivePath, int level = 6);

} // namespace km
