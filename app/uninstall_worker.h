// The product's removal on a thread of its own, so that the window stays
// alive while a large library is checked file by file. The thread keeps its
// own copy of the folders and shares of the key store and the privileged
// runner: a window that closes meanwhile leaves it nothing to outlive.
#pragma once

#include "local/folders.h"
#include "platform/credential_store.h"
#include "platform/privileged_runner.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace km::app {

struct UninstallOutcome {
    bool failed = false; // the AAX removal failed; `text` is its message
    std::string text;    // the kept-files lines, or the failure's message
};

class UninstallWorker {
public:
    // How long the destructor waits for a removal still running before it
    // lets the thread finish on its own.
    static constexpr std::chrono::seconds kEndWait{5};

    UninstallWorker(Folders folders, std::shared_ptr<platform::CredentialStore> keys,
                    std::shared_ptr<platform::PrivilegedRunner> privileged);
    ~UninstallWorker();
    UninstallWorker(const UninstallWorker&) = delete;
    UninstallWorker& operator=(const UninstallWorker&) = delete;

    // The outcome once the removal has ended, nothing before.
    std::optional<UninstallOutcome> outcome() const;
    std::chrono::steady_clock::duration elapsed() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::chrono::steady_clock::time_point start_;
    std::thread thread_;
};

} // namespace km::app
