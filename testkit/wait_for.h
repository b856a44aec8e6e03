// A bounded wait for a condition that no event announces to the test.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace km::test {

// Polls `done` every `poll` for at most `timeout`; true when it held.
inline bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& done,
                    std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(poll);
    }
    return done();
}

} // namespace km::test
