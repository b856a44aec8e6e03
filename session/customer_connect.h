// A front end's connect, from the key text to the filled download table: the
// cancel request cleared, the key formed and remembered, the table and the
// front end's rows of an earlier connect cleared, then runConnect.
#pragma once

#include "platform/credential_store.h"
#include "session/connect_flow.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

namespace km {

struct CustomerConnect {
    ConnectParts parts;
    std::atomic<bool>& cancelRequest; // the service thread's dldCancel
    std::shared_ptr<platform::CredentialStore> credentials;
    // Runs after the table was reset: the front end drops what it built for
    // the previous connect.
    std::function<void()> clearRows;
};

// Throws what runConnect throws; the key is remembered and the table reset by then.
ConnectResult connectCustomer(const CustomerConnect& connect, std::string_view keyText);

} // namespace km
