#include "install/aax_copy.h"

#include "local/activity_log.h"
#include "local/text_codec.h"
#include "platform/aax_remover.h"

namespace km {
namespace {

constexpr const char* kBundles[] = {"Korvane.aaxplugin", "blendQ6.aaxplugin"};
constexpr const char* kProductBundle = "Korvane.aaxplugin";

// Runs `commands`, logs what they wrote on standard error to `log` and
// throws `failure` with it when they failed.
void runLogged(platform::PrivilegedRunner& runner, const std::vector<platform::CommandLine>& commands,
               const char* failure, ActivityLog& log) {
    std::string errorOutput;
    const bool ok = runner.runAsAdminCapturing(commands, errorOutput);
    if (log.isOpen()) {
        for (const std::string& line : splitLines(errorOutput))
            if (!line.empty())
                log.write("Privileged command output [" + line + "]");
    }
    if (!ok)
        throw AaxError(failure, errorOutput);
}

} // namespace

std::string productAaxBundle(const Folders& folders) {
    return folders.aaxSystem + "/" + kProductBundle;
}

std::vector<platform::CommandLine> copyAaxCommands(const Folders& folders) {
    // One command, so the user is asked for the administrator password once.
    // cp copies its sources in order and goes on after a failed one, ending
    // with a nonzero status: a missing second bundle leaves the first copied.
    // "-t": the destination must be an existing folder. Without it a missing
    // AAX folder would be created as a copy of the first bundle.
    platform::CommandLine copy = {"cp", "-R", "-t", folders.aaxSystem};
    for (const char* bundle : kBundles) {
        copy.push_back(folders.staging + "/" + bundle);
    }
    return {copy};
}

std::vector<platform::CommandLine> removeAaxCommands(const Folders& folders, const AaxRemoval& removal) {
    return {platform::aaxRemoverCommand(folders.aaxSystem, removal.files, removal.folders)};
}

void CopyAAX1(const Folders& folders, platform::PrivilegedRunner& runner, ActivityLog& log) {
    runLogged(runner, copyAaxCommands(folders), kCopyAaxFailed, log);
}

void DeleteAAX(const Folders& folders, platform::PrivilegedRunner& runner, const AaxRemoval& removal,
               ActivityLog& log) {
    runLogged(runner, removeAaxCommands(folders, removal), kRemoveAaxFailed, log);
}

} // namespace km
