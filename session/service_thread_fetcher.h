// Text fetches handed to the service thread (WaitForTextFetch), for the
// connect and the start-up checks of either front end. It counts its fetches
// and the time spent waiting for them, for the connect's figures.
#pragma once

#include "session/connect_flow.h"
#include "transfer/service_thread.h"

#include <chrono>

namespace km {

class ServiceThreadFetcher : public TextFetcher {
public:
    explicit ServiceThreadFetcher(TqdDLThread& thread) : thread_(thread) {}

    TextReply fetch(const std::string& url) override {
        const auto start = std::chrono::steady_clock::now();
        TextReply reply = thread_.fetchText(url);
        waited_ += std::chrono::steady_clock::now() - start;
        ++fetches_;
        return reply;
    }

    int fetches() const { return fetches_; }
    std::chrono::nanoseconds waited() const { return waited_; }

private:
    TqdDLThread& thread_;
    int fetches_ = 0;
    std::chrono::nanoseconds waited_{0};
};

} // namespace km
