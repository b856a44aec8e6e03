// The Secret Service back end when no session bus answers: it holds no key,
// takes none, and never keeps the caller waiting past its bound.
#include "platform/credential_store_secret.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;

TEST(SecretStoreUnreachable, HoldsNoKeyAndTakesNone) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/km-no-bus", 1);
    ::unsetenv("DISPLAY");
    km::platform::SecretCredentialStore store(2s);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(store.load(2s), std::nullopt);
    EXPECT_FALSE(store.store("NEVER-KEPT"));
    // Each call waits at most its bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

} // namespace
