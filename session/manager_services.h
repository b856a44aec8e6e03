// What a front end of the manager needs from outside: where the local files
// live, where the download service is, and the platform's back ends. The
// programs take the system's; tests pass a temporary home, a loopback service
// and test doubles.
#pragma once

#include "local/folders.h"
#include "platform/credential_store.h"
#include "platform/privileged_runner.h"
#include "session/service_requests.h"

#include <chrono>
#include <memory>

namespace km {

struct ManagerServices {
    Folders folders;
    Endpoints endpoints;
    std::shared_ptr<platform::CredentialStore> credentials;
    std::shared_ptr<platform::PrivilegedRunner> privileged;
    // How long the start-up waits for the remembered customer key.
    std::chrono::milliseconds keyLookupTimeout{2000};

    // HOME, the build settings and this system's back ends.
    static ManagerServices forThisSystem();
};

} // namespace km
