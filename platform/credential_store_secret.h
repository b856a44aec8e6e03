// The Linux credential store: the desktop's Secret Service through libsecret.
#pragma once

#include "platform/credential_store.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

using GCancellable = struct _GCancellable; // NOLINT(bugprone-reserved-identifier): GLib's own name

namespace km::platform {

class SecretCredentialStore : public CredentialStore {
public:
    // storeWait: how long store() and remove() wait for the service's answer.
    explicit SecretCredentialStore(std::chrono::milliseconds storeWait = std::chrono::seconds(3));
    ~SecretCredentialStore() override;
    SecretCredentialStore(const SecretCredentialStore&) = delete;
    SecretCredentialStore& operator=(const SecretCredentialStore&) = delete;

    std::optional<std::string> load(std::chrono::milliseconds timeout) override;
    bool store(const std::string& key) override;
    bool remove() override;

private:
    struct Shared;
    std::uint64_t enqueue(std::function<void(GCancellable*)> job); // the job's id

    std::shared_ptr<Shared> shared_;
    std::thread worker_;
    std::chrono::milliseconds storeWait_;
};

} // namespace km::platform
