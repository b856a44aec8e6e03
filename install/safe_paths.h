// What the repair, the uninstall and the install may touch below a folder
// they work on: nothing reached through a link below it (a link there may
// lead into the user's own folders), and of the leftovers only the
// program's own temporary files.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace km {

// The first link among the components of `path` below `root` (the file
// itself included; `root` itself may be a link), or nothing when there is
// none. A `path` that does not lie below `root` is returned itself.
std::optional<std::string> linkOnTheWay(const std::string& root, const std::string& path);

// Removes the program's temporary files (isOwnTempName) from the folders of
// `targets` below `root`, skipping folders reached through a link.
void sweepTempFiles(const std::string& root, const std::vector<std::string>& targets);
// The same for `folders`, the folders that hold the targets.
void sweepTempFolders(const std::string& root, const std::set<std::string, std::less<>>& folders);

} // namespace km
