// The maker's signed release list checked as a whole, in this order: both
// minisign signatures with a pinned key of the signature's key id, the list's
// form and format, its serial against the highest one this computer accepted
// (a lower one is a rollback), and, where it applies, its expiry.
#pragma once

#include "install/minisign_verify.h"
#include "local/release_list.h"

#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace km {

// The one line that says which check failed, e.g. "The release list is
// refused: its serial 41 is lower than 42, which this computer accepted
// before (a rollback)".
class ReleaseListRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kReleaseRefusedPrefix = "The release list is refused: ";

struct SignedReleases {
    ReleaseList list;
    MinisignKeyId keyId{};
    std::string listBytes;      // releases.json as it came
    std::string signatureBytes; // releases.json.minisig as it came
};

// `now` none: the expiry is not checked (a carried folder may be old).
// Throws ReleaseListRefused.
SignedReleases checkSignedReleases(std::string listBytes, std::string signatureBytes,
                                   const std::vector<MinisignPublicKey>& pinned,
                                   const std::string& dataFolder, std::optional<std::time_t> now);

// Records the list's serial as the highest accepted when it is higher.
// Throws FileError.
void acceptReleases(const SignedReleases& releases, const std::string& dataFolder);

// "Releases signed by <key id>, serial 42, valid until 2027-02-01."
std::string releasesLine(const SignedReleases& releases);

// What the list gives for the archive of `id` in `version`.
ReleaseProof releaseProofFor(const SignedReleases* releases, std::string_view id, std::string_view version);

} // namespace km
