// The customer key remembered between runs: the credential store's entry, or
// else the "CID" that earlier versions kept in the installation record, which
// moves into the store.
#pragma once

#include "platform/credential_store.h"

#include <chrono>
#include <string>

namespace km {

// The remembered key, or empty. A store that cannot be reached (or does not
// answer within `timeout`) holds no key. A "CID" found in the record is
// removed from it only once the store has taken it. Throws FileError when the
// record cannot be read or written back.
std::string takeRememberedKey(platform::CredentialStore& store, const std::string& recordPath,
                              std::chrono::milliseconds timeout);

} // namespace km
