// Where an archive entry lands: the target path below the destination folder,
// or the reason it is not written at all. The installer, the uninstall, the
// library check and the repair all place entries by these rules.
#pragma once

#include <string>
#include <string_view>

namespace km {

struct Placement {
    std::string target;
    std::string refusal;  // the log line instead of a write; empty when the entry is written
    bool outside = false; // refused for a ".." component: the entry has no place
    // The mono twin's path when the target is a stereo sample, else empty.
    // The stereo marks count only below the destination folder: a library
    // whose own path holds " _s" and " CS" makes no twins of its files.
    std::string twin;
};

// destination + "/" + relativePath, slashes normalised, the extension
// lower-cased; `archiveName` is the archive's file name. Refused: a ".."
// component, a sound profile outside the sound package, a ZIP file.
// `twin` is set by the stereo marks of the path below `destination`.
Placement placeFile(const std::string& destination, std::string_view relativePath,
                    const std::string& archiveName);

// "Path Error [" + target + "]": the line of an entry that has no place.
std::string pathErrorLine(const std::string& target);

// The text after the last "/", or the whole path without one.
std::string_view afterLastSlash(std::string_view path);

// A file below "/Contents/MacOS": made executable after it is written.
bool isBundleExecutable(std::string_view target);
// A stereo sample that gets a mono twin beside it; `belowDestination` is the
// target's path below its destination folder.
bool isStereoSample(std::string_view belowDestination);

} // namespace km
