// One client connection of the reference service, plain or TLS, on a
// non-blocking socket, as the HTTP library's stream. Between requests the
// service's watcher gathers what arrives of the next request's line and
// headers without blocking, against their limits and deadline; a worker then
// reads the request from what was gathered. Every wait has a deadline and
// ends when the service closes. The connection owns its socket.
#pragma once

#include "local/unique_fd.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>

namespace km::service {

// A request's Range field reaches the HTTP library under this name: the
// library would answer a malformed one with 416 before the service saw it,
// where the service ignores it instead.
inline constexpr const char* kHeldRangeField = "X-Km-Range";

struct ConnectionLimits {
    // From the first byte of a request (or of the TLS handshake) to the end
    // of its headers, and of a body if it has one.
    std::chrono::milliseconds headTimeout{5000};
    std::size_t maxHeadBytes = std::size_t{32} * 1024; // request line and headers
    std::size_t maxHeaderLines = 100;
    std::size_t maxBodyBytes = std::size_t{64} * 1024; // the service takes no uploads
    std::size_t workers = 64;
};

// Two Content-Length headers (or list items) with different values.
bool conflictingContentLength(const httplib::Headers& headers);
// "http://host/path" as the request's path "/path", its authority as Host.
void toOriginForm(httplib::Request& req);

class GuardedConnection final : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    // Owns the socket `fd` from here on. `tls` null: plain HTTP. `closing` is
    // set when the service stops.
    GuardedConnection(int fd, SSL_CTX* tls, const ConnectionLimits& limits, Clock::duration readTimeout,
                      Clock::duration writeTimeout, const std::atomic<bool>& closing);
    ~GuardedConnection() override;
    GuardedConnection(const GuardedConnection&) = delete;
    GuardedConnection& operator=(const GuardedConnection&) = delete;

    // False when the TLS state could not be made.
    bool usable() const { return fd_.valid() && (!tls_ || ssl_); }

    // Between requests: the next one must begin to arrive by `idleDeadline`.
    void awaitRequest(Clock::time_point idleDeadline);
    enum class Arrival { Waiting, Ready, Closed };
    // The watcher's step, which never blocks: the TLS handshake, then what
    // has arrived of the next request's line and headers. Ready once they
    // are complete; Closed when the client left or broke a limit.
    Arrival gather();
    // What the watcher polls for: POLLIN, or POLLOUT while the handshake
    // wants to write.
    short pollEvents() const { return wanted_; }
    // Until when the connection may wait: the idle deadline, or once a
    // request has begun, its start plus the head's time-out.
    Clock::time_point deadline() const;
    // Bytes are at hand without reading the socket.
    bool pending() const;

    // For the worker: the head is at hand; the rest of the request (a body)
    // must arrive within the head's time-out as well.
    void beginRequest();
    // The request's head was read to its end, so the next request starts
    // where this one ended.
    bool headConsumed() const { return begin_ >= headEnd_; }
    // Readies each parsed request: marks one that came over TLS, turns an
    // absolute-form target into its path, and asks for the connection's end
    // after a request whose body length is ambiguous.
    std::function<void(httplib::Request&)> requestSetup();
    bool closeAfterReply() const { return closeAfterReply_; }
    std::size_t requests = 0; // answered on this connection

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_.get(); }

private:
    enum class Scan { More, Complete, Refused };
    static constexpr ssize_t kWouldBlock = -2;

    bool waitFor(short events, Clock::time_point deadline) const;
    // One read into the buffer's free end: bytes, 0 at the end of the
    // stream, -1 on an error, kWouldBlock when nothing has arrived.
    ssize_t receiveNow();
    Scan scanHead();
    void withCrLf();
    // Renames the Range field of the complete head in the buffer.
    void holdRangeField();
    bool makeRoom();

    UniqueFd fd_;
    SSL_CTX* tls_;
    SSL* ssl_ = nullptr;
    bool secured_;
    short wanted_ = POLLIN;
    const ConnectionLimits& limits_;
    Clock::duration readTimeout_;
    Clock::duration writeTimeout_;
    const std::atomic<bool>& closing_;

    std::vector<char> buffer_;
    size_t begin_ = 0; // next byte for the reader
    size_t end_ = 0;   // end of what has arrived

    Clock::time_point idleDeadline_;
    bool begun_ = false; // bytes of the next request have arrived
    Clock::time_point begunAt_;
    Clock::time_point requestDeadline_;
    size_t scanned_ = 0; // end of the bytes the head scan has looked at
    size_t headEnd_ = 0; // end of the complete head in the buffer
    size_t headLines_ = 0;
    int lineBreak_ = 0;
    bool closeAfterReply_ = false;
};

} // namespace km::service
