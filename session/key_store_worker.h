// Remembering the customer key in the credential store without making the
// connect wait: the store may take its time (or never answer), so the stores
// run on a worker thread of their own, one after the other in the order asked.
#pragma once

#include "platform/credential_store.h"

#include <chrono>
#include <memory>
#include <string>

namespace km {

void rememberKeyInBackground(std::shared_ptr<platform::CredentialStore> store, std::string key);

// True when every store asked for so far has returned within `timeout`.
bool waitForRememberedKeys(std::chrono::milliseconds timeout);

} // namespace km
