// The protected store that remembers the customer key between runs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace km::platform {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The remembered key, or nothing (no entry, store unreachable, or no answer
    // within `timeout`).
    virtual std::optional<std::string> load(std::chrono::milliseconds timeout) = 0;
    // Replaces the remembered key; false when the store did not take it.
    virtual bool store(const std::string& key) = 0;
    // Removes the entry; false when the store failed (a missing entry is fine).
    virtual bool remove() = 0;
};

// The back end of this system (Linux: Secret Service through libsecret), or a
// do-nothing store when none is built in.
std::unique_ptr<CredentialStore> makeCredentialStore();

} // namespace km::platform
