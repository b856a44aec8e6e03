// One client connection of the reference service, plain or TLS, on a
// non-blocking socket, as the HTTP library's stream. Every wait has a
// deadline and ends when the service closes; while a request's line and
// headers are read, their bytes count against the limits and the head's own
// deadline. The connection owns its socket.
#pragma once

#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace km::service {

struct ConnectionLimits {
    // From the first byte of a request to the end of its headers; also the
    // TLS handshake's limit.
    std::chrono::milliseconds headTimeout{5000};
    std::size_t maxHeadBytes = 32 * 1024; // request line and headers
    std::size_t maxHeaderLines = 100;
    std::size_t maxBodyBytes = 64 * 1024; // the service takes no uploads
    std::size_t workers = 64;
};

class GuardedConnection final : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    // `tls` null: plain HTTP. `closing` is set when the service stops.
    GuardedConnection(int fd, SSL_CTX* tls, const ConnectionLimits& limits, Clock::duration readTimeout,
                      Clock::duration writeTimeout, const std::atomic<bool>& closing);
    ~GuardedConnection() override;
    GuardedConnection(const GuardedConnection&) = delete;
    GuardedConnection& operator=(const GuardedConnection&) = delete;

    // False when the TLS state could not be made.
    bool usable() const { return fd_ >= 0 && (!tls_ || ssl_); }
    // Plain connections, and TLS ones once the handshake is done.
    bool secured() const { return secured_; }
    bool handshake(Clock::time_point deadline);
    // Bytes of the next request have arrived already (read or decrypted).
    bool pending() const;

    void beginRequest();
    // The head broke a limit or its deadline, or was never read to its end:
    // the connection must close.
    bool refused() const { return refused_ || inHead_; }
    // Marks a request that came over TLS.
    std::function<void(httplib::Request&)> requestSetup() const;
    std::size_t requests = 0; // answered on this connection

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

private:
    bool waitFor(short events, Clock::time_point deadline) const;
    ssize_t receive(Clock::time_point deadline);
    bool countHeadByte(char c);

    int fd_;
    SSL_CTX* tls_;
    SSL* ssl_ = nullptr;
    bool secured_;
    const ConnectionLimits& limits_;
    Clock::duration readTimeout_;
    Clock::duration writeTimeout_;
    const std::atomic<bool>& closing_;

    std::array<char, 4096> buffer_{};
    size_t begin_ = 0;
    size_t end_ = 0;

    bool inHead_ = false;
    bool refused_ = false;
    Clock::time_point headDeadline_;
    size_t headBytes_ = 0;
    size_t headLines_ = 0; // request line, header lines and the empty line
    int matched_ = 0;      // bytes of "\r\n\r\n" seen in a row
};

} // namespace km::service
