// Where an inflated entry of a package archive is written, or why it is not.
// The installer writes there; the uninstall finds the same paths again.
#pragma once

#include <string>
#include <string_view>

namespace km {

// The target path, or the line logged instead of writing it (a ".." path, a
// sound profile outside the sound package, a ZIP file).
struct Placement {
    std::string target;
    std::string refusal;
};

// destination + "/" + relativePath with slashes normalised and the
// extension lower-cased; `archiveName` is the archive's file name.
Placement placeFile(const std::string& destination, const std::string& relativePath,
                    const std::string& archiveName);

// The text after the last "/", or the whole path without one.
std::string_view afterLastSlash(std::string_view path);

} // namespace km
