// The folders of a home that belong to the user as a whole: no operation of
// the product removes or moves one of them, even when it looks empty.
#pragma once

#include <string>
#include <vector>

namespace km {

// home + "/" + Documents, Desktop, Downloads, Music, Movies, Pictures,
// Library, Videos, Public and Templates, then the XDG user folders that the
// user's user-dirs.dirs names (below `configHome`; without it, where
// xdgUserFolders looks), the home itself left out.
std::vector<std::string> wellKnownFolders(const std::string& home, const std::string& configHome);
std::vector<std::string> wellKnownFolders(const std::string& home);

} // namespace km
