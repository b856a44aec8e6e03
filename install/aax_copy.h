// Copies the AAX plug-in bundles from the staging folder into the AAX system
// folder, and removes the product's bundle from it, with administrator rights.
#pragma once

#include "local/activity_log.h"
#include "local/folders.h"
#include "platform/privileged_runner.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace km {

inline constexpr const char* kCopyAaxFailed = "Could not install Korvane AAX Plugin!";
inline constexpr const char* kRemoveAaxFailed = "Could not remove Korvane AAX Plugin!";

class AaxError : public std::runtime_error {
public:
    explicit AaxError(const std::string& message, std::string detail = {})
        : std::runtime_error(message), detail_(std::move(detail)) {}
    // What the privileged commands wrote on standard error; may be empty.
    const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

// The product's AAX bundle in the AAX system folder.
std::string productAaxBundle(const Folders& folders);

// What the uninstall takes from the AAX system folder: the files that still
// hold what was installed, then the folders that are to go once empty
// (deepest first, the bundle last).
struct AaxRemoval {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// The work as argument vectors: one command each, so that each asks for
// administrator rights once. The
// removal hands its paths to km-aax-remove (platform/aax_remover.h), which
// refuses anything outside the AAX bundles of the AAX system folder.
std::vector<platform::CommandLine> copyAaxCommands(const Folders& folders);
std::vector<platform::CommandLine> removeAaxCommands(const Folders& folders, const AaxRemoval& removal);

// Throw AaxError with kCopyAaxFailed / kRemoveAaxFailed on any failure. What
// the commands write on standard error goes to `log` (when open), one line
// each, and into the error's detail.
void CopyAAX1(const Folders& folders, platform::PrivilegedRunner& runner, ActivityLog& log);
void DeleteAAX(const Folders& folders, platform::PrivilegedRunner& runner, const AaxRemoval& removal,
               ActivityLog& log);

} // namespace km
