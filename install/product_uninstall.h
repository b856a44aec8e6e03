// Removes every installed file of the product, and the remembered customer key.
#pragma once

#include "install/aax_copy.h"
#include "local/folders.h"
#include "platform/credential_store.h"
#include "platform/privileged_runner.h"

#include <functional>
#include <string>

namespace km {

// In order: the customer key, the Components and VST bundles of both
// plug-ins, then `removeAax` (the privileged removal of what the AAX bundle
// holds of the product's), then the program's files in the data folder
// (cleanDataFolder), korvane.app, the program's files in the staging folder
// (cleanStagingFolder) and the product's files in the content folder
// (cleanContentFolder). A bundle loses only the files that still hold what
// was installed (bundle_cleanup.h). `removeAax` is not called when there is
// nothing to remove there (no AAX bundle of the product's). Every removal
// but the AAX one ignores its failure (a missing folder too). Returns the
// lines (one per folder) that tell what was kept, or the empty text. An
// exception from `removeAax` passes through and the later removals do not
// run, so that a next Uninstall still finds all.
std::string uninstallProduct(const Folders& folders, platform::CredentialStore& keys,
                             const std::function<void(const AaxRemoval&)>& removeAax);

// The same with DeleteAAX through `privileged`, logging to `log`: its
// failure throws AaxError "Could not remove Korvane AAX Plugin!".
std::string uninstallProduct(const Folders& folders, platform::CredentialStore& keys,
                             platform::PrivilegedRunner& privileged, ActivityLog& log);

} // namespace km
