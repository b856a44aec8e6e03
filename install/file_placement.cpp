/*
 * Turns an entry's path into its target on disk, or into the log line that refuses it. placeFile()
 * tests for parent components first, then the sound profile, then the extension, and returns at
 * the first refusal. The twin comes last, so it is built from the target with its final extension
 * and a refused entry has none.
 */
#include "install/file_placement.h"

#include "install/mono_twin.h"
#include "install/package_kind.h"
#include "local/path_text.h"
#include "local/text_rules.h"

#include <algorithm>

namespace km {

namespace {

// Compares whole components: "a/../b" is caught, while "a..b/c" passes.
bool hasParentComponent(std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part == "..") {
            return true;
        }
        if (slash == std::string_view::npos) {
            return false;
        }
        start = slash + 1;
    }
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

// The result is a view into the argument, and empty for a path that ends in "/".
std::string_view afterLastSlash(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string pathErrorLine(const std::string& target) {
    return "Path Error [" + target + "]";
}

Placement placeFile(const std::string& destination, std::string_view relativePath,
                    const std::string& archiveName) {
    // Only the entry's name is the archive's: the destination is a folder of
    // the system, whose name may hold a "\".
    const std::string entryPath = NormalizeSlashes(relativePath);
    Placement place{destination + PathSep() + entryPath, {}};
    std::string& target = place.target;
    // Tested after the slashes are normalised, so that a ".." set off by "\" counts too.
    if (hasParentComponent(entryPath)) {
        place.refusal = pathErrorLine(target);
        place.outside = true;
        return place;
    }
    const std::string_view fileName = afterLastSlash(target);
    if (asciiLowerCase(fileName) == "kv3.ini" && !kindOf(archiveName).soundPackage) {
        place.refusal = "Ignored sound profile [" + asciiLowerCase(archiveName) + "]";
        return place;
    }
    // A name that only begins with a dot (".DS_Store") has no extension.
    const std::size_t dot = fileName.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        const std::string extension = asciiLowerCase(fileName.substr(dot));
        if (extension == ".zip") {
            place.refusal = "Ignoring ZIP file";
            return place;
        }
        // Lower-casing keeps the length, so "Kick.WAV" becomes "Kick.wav" in place.
        target.replace(target.size() - extension.size(), extension.size(), extension);
    }
    const std::size_t below = destination.size() + PathSep().size();
    // Cut by length, not by search: for "/lib" and "a/b.wav" below is 5, which leaves "a/b.wav".
    const std::string_view inPackage = std::string_view(target).substr(std::min(below, target.size()));
    if (isStereoSample(inPackage))
        place.twin = target.substr(0, target.size() - inPackage.size()) + monoTwinPath(inPackage);
    return place;
}

bool isBundleExecutable(std::string_view target) {
    return contains(target, "/Contents/MacOS");
}

// The two marks may stand in different components, as in "Kit CS 1/hit _s.wav", but their case and
// spaces count.
bool isStereoSample(std::string_view belowDestination) {
    return contains(belowDestination, " _s") && contains(belowDestination, " CS ");
}

} // namespace km
