// The folders of a home that belong to the user as a whole: no operation of
// the product removes or moves one of them, even when it looks empty.
#pragma once

#include <string>
#include <vector>

namespace km {

// home + "/" + Documents, Desktop, Downloads, Music, Movies, Pictures and
// Library, and the XDG user folders that the user's user-dirs.dirs names
// (below `configHome`, normally home + "/.config").
std::vector<std::string> wellKnownFolders(const std::string& home, const std::string& configHome);

} // namespace km
