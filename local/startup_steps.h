// The steps of the start-up sequence that every front end runs, with their log
// lines. Between the two groups the front end puts the remembered customer
// key where it needs it ("Checking history.", "Collecting system data.").
#pragma once

#include "local/folders.h"
#include "local/instance_lock.h"

#include <functional>
#include <memory>
#include <string>

namespace km {

// Folders and migration, first-run flag, the instance lock, the program's
// activity log opened (emptied), "[QUENDAL-KM 1.1.7]", "Verifying
// directories.", the staging folder. The lock is taken before the log is
// touched, so a refused start leaves the running manager's log alone.
// Throws AnotherInstanceRunning, FileError, or IoError from a log write.
std::unique_ptr<InstanceLock> beginStartup(Folders& folders);

// Plug-in folders and the AAX host flag, the plug-in settings file, "BQ6 File
// Initialization." and the BQ6 file (a failure goes to `reportBq6Failure` and
// the start goes on), "Checking system link." and the content folder,
// "ASPATH=" + content folder. Throws SideFileError when the system link file
// cannot be read or created: the start cannot go on.
void prepareSideFiles(Folders& folders, const std::function<void(const std::string&)>& reportBq6Failure);

} // namespace km
