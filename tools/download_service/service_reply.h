// What the routes of the reference download service share: plain-text
// replies and failures, the address the request reached, the silence fault,
// and the count of bytes a streamed body sent for the request log.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace km::service {

inline constexpr const char* kText = "text/plain; charset=utf-8";

// Sets `status` and, where the status has a body, `text` as that body.
void fail(httplib::Response& res, int status, const std::string& text);
// "http://host:port/" as the request reached the service.
std::string baseUrl(const httplib::Request& req);
// Sends nothing, the connection kept open, until the service stops.
void holdSilence(const std::atomic<bool>& stopping);

// Writes one line of the request log (standard output), whole, among the
// request lines of other threads.
void logLine(const std::string& line);

// Bytes sent by the content provider of the request this thread serves; the
// request log reads them once the body has gone out.
void streamStarted();
void streamSent(uint64_t bytes);
// The bytes of this thread's streamed body, if it had one; clears the count.
std::optional<uint64_t> takeStreamedBytes();

} // namespace km::service
