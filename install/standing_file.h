// What stands where the installer is about to rename a new file into place.
// The installer replaces a file only while it is what the program put there
// (the previous version's entry vouches for it), and leaves one that already
// holds the new bytes; any other file or link is the user's and is first
// renamed aside in its folder to NAME.korvane-save (NAME.korvane-save-2, ...
// when that is taken). Nothing is written through a link at a product path;
// a folder there stays, and the write over it fails the package.
#pragma once

#include "local/activity_log.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace km {

class PreviousInstall;
struct FileSum;

// The bytes a file is about to hold: their length, and their Adler-32,
// asked for only when a regular file of that length stands in the way.
struct NewBytes {
    std::uint64_t size = 0;
    std::function<std::uint32_t()> adler;
};

// The name `path` is renamed aside to (RENAME_NOREPLACE: a name that is
// taken is never written over); the link itself when it is one. Throws
// FileError.
std::string keepAside(const std::string& path);

class StandingFiles {
public:
    // `previous`: what the recorded version installed; null when nothing is known.
    StandingFiles(ActivityLog& log, PreviousInstall* previous);

    // True when `target` holds the new bytes already: nothing is written.
    // Otherwise the path is free or holds the program's own file, and the
    // new one may be renamed over it. Throws FileError.
    bool alreadyInPlace(const std::string& target, const NewBytes& bytes);
    // The same for the mono twin of `stereoTarget` at `twin`.
    bool twinAlreadyInPlace(const std::string& twin, const std::string& stereoTarget, const NewBytes& bytes);

    // The package's line about the files renamed aside ("Kept 2 files of
    // yours beside the new ones as NAME.korvane-save in ..."), or the empty
    // text; folders below `home` are shown from "~".
    std::string keptLine(const std::string& home) const;

private:
    bool inPlace(const std::string& path, const NewBytes& bytes,
                 const std::function<bool(const FileSum&)>& installedByUs);

    ActivityLog& log_;
    PreviousInstall* previous_;
    std::vector<std::string> keptFolders_; // the folder of each file renamed aside
};

} // namespace km
