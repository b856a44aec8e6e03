// The program that removes what the uninstall takes from the AAX system
// folder, run with administrator rights. It is handed the paths as
// arguments (never a shell line) and checks them itself:
//
//   km-aax-remove FOLDER --files PATH... --folders PATH...
//
// Every PATH must lie in an AAX bundle directly in FOLDER
// (FOLDER/NAME.aaxplugin/...), written plainly (absolute, no "." or ".." or
// empty component). Nothing reached through a link is touched: each folder
// on the way is opened without following a link; a listed file goes only
// while it is a regular file, a listed folder (in the order given) only
// while it is an empty folder. What is gone already is no failure, a folder
// that is not empty stays. Exit status 0 when nothing was refused or
// failed, 1 when something was (one line each on standard error), 2 for
// arguments of another form (then nothing is removed).
#pragma once

#include "platform/privileged_runner.h"

#include <string>
#include <string_view>
#include <vector>

namespace km::platform {

inline constexpr std::string_view kAaxRemoverName = "km-aax-remove";
inline constexpr std::string_view kAaxRemoverFiles = "--files";
inline constexpr std::string_view kAaxRemoverFolders = "--folders";
inline constexpr std::string_view kAaxBundleEnd = ".aaxplugin";

// The program's path: beside the running program (a build folder), else in
// the installed program's libexec folder.
std::string aaxRemoverProgram();

// The command that removes `files`, then `folders` when empty, below `aaxFolder`.
CommandLine aaxRemoverCommand(const std::string& aaxFolder, const std::vector<std::string>& files,
                              const std::vector<std::string>& folders);

} // namespace km::platform
