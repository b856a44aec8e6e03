// The maker's signed release list on the command line: the line that names
// it, and the list that a portable folder carries.
#pragma once

#include "cli/event_output.h"
#include "install/signed_releases.h"

#include <optional>
#include <string>

namespace km::cli {

// "Releases signed by <key id>, serial 42, valid until 2027-02-01." (JSON: a
// `releases` event with key_id, serial and expires).
void reportReleases(EventOutput& output, const SignedReleases& releases);

// releases.json and its signature written into the folder (temporary file
// and rename each). Throws FileError.
void copyReleasesInto(const std::string& folder, const SignedReleases& releases);

// The folder's list checked with the pinned keys, the rollback rule and no
// expiry. Throws ReleaseListRefused (also for a folder without the list).
SignedReleases folderReleases(const std::string& folder, const std::string& pinnedKeys,
                              const std::string& dataFolder);

} // namespace km::cli
