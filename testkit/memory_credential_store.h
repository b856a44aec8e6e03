// A credential store kept in memory, for tests: it can be told to fail each
// call, or to answer a lookup only after a delay.
#pragma once

#include "platform/credential_store.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace km::platform {

class MemoryCredentialStore : public CredentialStore {
public:
    MemoryCredentialStore() = default;
    explicit MemoryCredentialStore(std::string key) : key_(std::move(key)) {}

    std::optional<std::string> load(std::chrono::milliseconds timeout) override;
    bool store(const std::string& key) override;
    bool remove() override;

    // Test controls.
    void failLoad(bool fail);
    void failStore(bool fail);
    void failRemove(bool fail);
    // A lookup whose answer takes `delay`; a caller's shorter timeout gets nothing.
    void delayLoad(std::chrono::milliseconds delay);

    std::optional<std::string> key() const;
    int loadCalls() const;
    int storeCalls() const;
    std::chrono::milliseconds lastTimeout() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> key_;
    bool failLoad_ = false;
    bool failStore_ = false;
    bool failRemove_ = false;
    std::chrono::milliseconds delay_{0};
    std::chrono::milliseconds lastTimeout_{0};
    int loadCalls_ = 0;
    int storeCalls_ = 0;
};

} // namespace km::platform
