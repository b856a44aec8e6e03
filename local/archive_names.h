// How package archives and the files beside them are named, spelled once:
// <ID>.qxp3, its version note <ID>.qxp3.version and a cut download's
// <ID>.qxp3.partial with <ID>.qxp3.partial.info.
#pragma once

#include <string>
#include <string_view>

namespace km {

inline constexpr std::string_view kArchiveExtension = ".qxp3";
// What follows an archive's name in the names of its side files.
inline constexpr std::string_view kVersionNoteEnd = ".version";
inline constexpr std::string_view kPartialEnd = ".partial";
inline constexpr std::string_view kPartialInfoEnd = ".partial.info";
// The archive's own name and those of its side files, after the archive's name.
inline constexpr std::string_view kArchiveFileEnds[] = {"", kVersionNoteEnd, kPartialEnd, kPartialInfoEnd};

// id + ".qxp3".
inline std::string archiveFileName(std::string_view id) {
    std::string name(id);
    name += kArchiveExtension;
    return name;
}

// The identifier of an archive's name: the name without ".qxp3" (as it
// stands when it does not end so).
inline std::string_view archiveIdOf(std::string_view archiveName) {
    if (archiveName.ends_with(kArchiveExtension))
        archiveName.remove_suffix(kArchiveExtension.size());
    return archiveName;
}

} // namespace km
