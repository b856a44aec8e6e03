// The package identifiers of the last listing, kept in the user's cache
// folder for the shell's completion of `install ID` and `download ID`.
#pragma once

#include <string>
#include <vector>

namespace km::cli {

// $XDG_CACHE_HOME/korvane-manager/package-ids, or ~/.cache/... when the
// variable is unset or not an absolute path.
std::string listingCachePath(const std::string& home, const char* xdgCacheHome);

// One identifier per line. A cache only: a write that fails changes nothing
// of what the command does.
void rememberListedIds(const std::string& path, const std::vector<std::string>& ids);

} // namespace km::cli
