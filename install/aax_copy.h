// Copies the AAX plug-in bundles from the staging folder into the AAX system
// folder, and removes the product's bundle from it, with administrator rights.
#pragma once

#include "local/folders.h"
#include "platform/privileged_runner.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace km {

inline constexpr const char* kCopyAaxFailed = "Could not install Korvane AAX Plugin!";
inline constexpr const char* kRemoveAaxFailed = "Could not remove Korvane AAX Plugin!";

class AaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text as an AppleScript string literal: quoted, with backslashes and
// double quotes escaped.
std::string appleScriptLiteral(std::string_view text);
// A text as one single-quoted shell word.
std::string shellQuoted(std::string_view text);

// The script that copies Korvane.aaxplugin, then blendQ6.aaxplugin, from
// `staging` into `aaxSystem`; lines separated by CR.
std::string copyAaxScript(std::string_view staging, std::string_view aaxSystem);
// The script that removes Korvane.aaxplugin from `aaxSystem`.
std::string removeAaxScript(std::string_view aaxSystem);

// The same work as argument vectors, for runners that take no script: one
// command each, so that each asks for administrator rights once.
std::vector<platform::CommandLine> copyAaxCommands(const Folders& folders);
std::vector<platform::CommandLine> removeAaxCommands(const Folders& folders);

// Throw AaxError with kCopyAaxFailed / kRemoveAaxFailed on any failure.
void CopyAAX1(const Folders& folders, platform::PrivilegedRunner& runner);
void DeleteAAX(const Folders& folders, platform::PrivilegedRunner& runner);

} // namespace km
