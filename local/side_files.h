// Folder set-up, migration from the folder of earlier versions, and the small
// side files rewritten at every start.
#pragma once

#include "local/folders.h"

#include <stdexcept>
#include <string>

namespace km {

// Copies previousData/name to data/name when the source exists (overwriting).
// Throws FileError when the copy fails.
void MigrateFile(const Folders& folders, const std::string& name);

// Migration (data folder missing, previous present), first-run flag, data and
// installer folders created. Sets folders.firstRun.
void prepareDataFolders(Folders& folders);
// Creates the staging folder (silent on failure).
void prepareStagingFolder(const Folders& folders);
// Sets folders.aaxHostPresent.
void detectAaxHost(Folders& folders);

// Forces OWL=0, OOW=2, OHL=15, UseLOD=0 in [General] of korvane3.ini.
void forcePluginSettings(const Folders& folders);

// Thrown with the exact message the window shows.
class SideFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Rewrites bq6.mmf as 65,564 zero bytes. Throws SideFileError with
// "Cannot init BQ6 file [" + path + "] " + reason.
void initBq6File(const Folders& folders);

// Reads or creates sllink.txt and returns the content folder its first line
// names (contentFolderOfLine: a leading "~" expanded, a blank line the default).
// Throws SideFileError("Error initializing installer. Please contact tech support!").
std::string readSystemLink(const Folders& folders);

} // namespace km
