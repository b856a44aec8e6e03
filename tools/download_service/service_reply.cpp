#include "tools/download_service/service_reply.h"

#include <httplib.h>

#include <chrono>
#include <thread>

namespace km::service {
namespace {

// Bytes sent by the content provider of the request this thread serves; the
// request log reads them once the body has gone out.
thread_local bool tlStreamed = false;
thread_local uint64_t tlStreamedBytes = 0;

// The longest a silence fault holds its connection; a stop ends it sooner.
constexpr auto kLongestSilence = std::chrono::minutes(10);

} // namespace

std::string baseUrl(const httplib::Request& req) {
    std::string host = req.get_header_value("Host");
    if (host.empty()) {
        host = req.local_addr + ":" + std::to_string(req.local_port);
    }
    return (req.ssl ? "https://" : "http://") + host + "/";
}

// Sends nothing, the connection kept open, until the service stops.
void holdSilence(const std::atomic<bool>& stopping) {
    const auto until = std::chrono::steady_clock::now() + kLongestSilence;
    while (!stopping && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void fail(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    if (status != 204 && status != 304 && status >= 200) {
        res.set_content(text + "\n", kText);
    }
}

void streamStarted() {
    tlStreamed = true;
    tlStreamedBytes = 0;
}

void streamSent(uint64_t bytes) {
    tlStreamedBytes = bytes;
}

std::optional<uint64_t> takeStreamedBytes() {
    std::optional<uint64_t> bytes;
    if (tlStreamed) {
        bytes = tlStreamedBytes;
    }
    tlStreamed = false;
    tlStreamedBytes = 0;
    return bytes;
}

} // namespace km::service
