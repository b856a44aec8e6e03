// Removes every installed file of the product, and the remembered customer key.
#pragma once

#include "local/folders.h"
#include "platform/credential_store.h"
#include "platform/privileged_runner.h"

#include <functional>

namespace km {

// In order: the data folder and the customer key, the Components and VST
// bundles of both plug-ins, then `removeAax` (the privileged removal of the
// AAX bundle), then korvane.app, the staging folder and the content folder.
// Every removal but the AAX one ignores its failure (a missing folder too).
// A content folder that contentFolderRemovable() refuses is kept.
// An exception from `removeAax` passes through and the last three removals
// do not run.
void uninstallProduct(const Folders& folders, platform::CredentialStore& keys,
                      const std::function<void()>& removeAax);

// The same with DeleteAAX through `privileged`: its failure throws AaxError
// "Could not remove Korvane AAX Plugin!".
void uninstallProduct(const Folders& folders, platform::CredentialStore& keys,
                      platform::PrivilegedRunner& privileged);

// The content folder comes from a text file the user or a plug-in may have
// edited; a recursive removal of "/", the home folder or one of its parents
// would wipe far more than the product. False for those and relative paths.
bool contentFolderRemovable(const std::string& content, const std::string& home);

} // namespace km
