// Text fetches handed to the service thread (WaitForTextFetch), for the
// connect and the start-up checks of either front end.
#pragma once

#include "catalogue/connect_flow.h"
#include "transfer/service_thread.h"

namespace km {

class ServiceThreadFetcher : public TextFetcher {
public:
    explicit ServiceThreadFetcher(TqdDLThread& thread) : thread_(thread) {}
    std::string fetch(const std::string& url) override { return thread_.WaitForTextFetch(url); }

private:
    TqdDLThread& thread_;
};

} // namespace km
