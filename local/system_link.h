// Rewrites the system link file when the content folder moves. The file is
// replaced whole (temporary file and rename), so a reader sees the old line
// or the new one and never a mix: that rename is the moment a move counts.
#pragma once

#include "local/folders.h"

#include <string>

namespace km {

// The first line as the program writes it: "~" in place of the home folder
// when `path` lies inside it ("~/Samples" for home + "/Samples").
std::string systemLinkLine(const std::string& path, const std::string& home);

// Puts `contentFolder` (absolute) as the first line of sllink.txt in the form
// the program writes it (UTF-8 with byte order mark, LF); the lines after the
// first stay. Throws FileError.
void writeSystemLink(const Folders& folders, const std::string& contentFolder);

} // namespace km
