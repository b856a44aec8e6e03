// The do-nothing credential store, for systems built without a key store.
#pragma once

#include "platform/credential_store.h"

namespace km::platform {

// The store used when the system offers none: it never holds a key and never
// takes one.
class NullCredentialStore : public CredentialStore {
public:
    std::optional<std::string> load(std::chrono::milliseconds) override { return std::nullopt; }
    bool store(const std::string&) override { return false; }
    bool remove() override { return true; }
};

} // namespace km::platform
