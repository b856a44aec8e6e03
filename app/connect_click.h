// Figures of the last connect, for the benchmark and the tests.
#pragma once

#include <chrono>

namespace km::app {

struct ConnectTimings {
    std::chrono::nanoseconds total{0};     // from the click to the summary
    std::chrono::nanoseconds fetchWait{0}; // spent waiting for the service thread's text fetches
    int fetches = 0;
};

const ConnectTimings& lastConnectTimings();

} // namespace km::app
