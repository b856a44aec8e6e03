/*
 * Names a package's archive and its version note in the staging folder, and writes, reads and
 * removes that note. The note holds the version on its first line and the archive's size in bytes
 * on its second. Writer, reader and remover all get the note's path from the same function, so
 * they cannot disagree about it.
 */
#include "install/staged_archive.h"

#include "local/archive_names.h"
#include "local/file_io.h"
#include "local/path_text.h"
#include "local/text_codec.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace km {

std::string stagedArchiveName(std::string_view id) {
    return archiveFileName(id);
}

std::string stagedArchivePath(const Folders& folders, std::string_view id) {
    return folders.staging + PathSep() + NormalizeSlashes(stagedArchiveName(id));
}

std::string stagedVersionPath(const std::string& archivePath) {
    return archivePath + std::string(kVersionNoteEnd);
}

std::optional<std::string> readStagedVersion(const std::string& archivePath) {
    const std::string path = stagedVersionPath(archivePath);
    if (!fileExists(path))
        return std::nullopt;
    try {
        const std::vector<std::string> lines = splitLines(decodeWithMark(readWholeFile(path)).text);
        if (lines.empty())
            return std::nullopt;
        // Notes of earlier runs, written after the rename, have no size.
        if (lines.size() > 1) {
            // A second line of "2048" is accepted only beside a regular file of exactly 2048
            // bytes; a missing archive voids the note too.
            struct stat st {};
            if (::stat(archivePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                lines[1] != std::to_string(st.st_size))
                return std::nullopt;
        }
        return lines.front();
    } catch (const FileError&) {
        // A note that raises FileError counts as absent, so the caller gets an unknown version,
        // not an error.
        return std::nullopt;
    }
}

void forgetStagedVersion(const std::string& archivePath) {
    ::unlink(stagedVersionPath(archivePath).c_str());
}

void noteStagedVersion(const std::string& archivePath, const std::string& version, std::uint64_t size) {
    writeFileAtomic(stagedVersionPath(archivePath), textListBytes({version, std::to_string(size)}));
}

} // namespace km
