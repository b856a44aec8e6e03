/*
 * Runs the start-up work in two calls that share one Folders object: beginStartup sets up the
 * folders and hands the instance lock to the caller, then prepareSideFiles stores the content
 * folder in it.
 */
#include "local/startup_steps.h"

#include "local/activity_log.h"
#include "local/settings.h"
#include "local/side_files.h"

namespace km {

std::unique_ptr<InstanceLock> beginStartup(Folders& folders) {
    prepareDataFolders(folders);
    auto lock = std::make_unique<InstanceLock>(folders.data, folders.home);
    programLog().open(folders.logPath());

    DLLog(std::string("[QUENDAL-KM ") + settings::kProgramVersion + "]");
    DLLog("Verifying directories.");
    prepareStagingFolder(folders);
    return lock;
}

void prepareSideFiles(Folders& folders, const std::function<void(const std::string&)>& reportBq6Failure) {
    detectAaxHost(folders);
    forcePluginSettings(folders);

    DLLog("BQ6 File Initialization.");
    try {
        // Only SideFileError is caught here; an exception of another type ends the sequence before
        // the content folder is set.
        initBq6File(folders);
    } catch (const SideFileError& error) {
        reportBq6Failure(error.what());
    }

    DLLog("Checking system link.");
    folders.content = readSystemLink(folders);
    DLLog("ASPATH=" + folders.content);
}

} // namespace km
