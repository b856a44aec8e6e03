// The connect's step for the maker's signed release list: with keys pinned,
// releases.json and its minisign signature fetched from the public folder
// and checked, expiry included.
#pragma once

#include "install/signed_releases.h"
#include "session/connect_flow.h"

#include <optional>
#include <string>

namespace km {

// Shown after kReleaseRefusedPrefix when a file of the list cannot be fetched.
inline constexpr const char* kReleaseFetchFailed = " could not be fetched: ";

// Nothing when `catalogue` pins no key. Throws ReleaseListRefused with the
// line that says which check failed; a pinned key that cannot be read is one.
std::optional<SignedReleases> fetchSignedReleases(TextFetcher& fetcher, const CatalogueContext& catalogue,
                                                  const std::string& dataFolder);

// The pinned keys; throws ReleaseListRefused for a key that cannot be read.
std::vector<MinisignPublicKey> pinnedReleaseKeys(const std::string& keyList);

} // namespace km
