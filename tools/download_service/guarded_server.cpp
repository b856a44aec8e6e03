#include "tools/download_service/guarded_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace km::service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBacklog = 256;

// Waits until `fd` is ready for `events` (or has failed); false when
// `deadline` passed first.
bool waitUntil(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            return false;
    }
}

// What an OpenSSL call that returned `rc` waits for: POLLIN, POLLOUT, or 0
// when it failed for good.
short wantedBy(SSL* ssl, int rc) {
    switch (SSL_get_error(ssl, rc)) {
    case SSL_ERROR_WANT_READ:
        return POLLIN;
    case SSL_ERROR_WANT_WRITE:
        return POLLOUT;
    default:
        return 0;
    }
}

bool handshake(SSL* ssl, int fd, Clock::time_point deadline) {
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_accept(ssl);
        if (rc == 1)
            return true;
        const short events = wantedBy(ssl, rc);
        if (events == 0 || !waitUntil(fd, events, deadline))
            return false;
    }
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length)) != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// One connection, plain or TLS, on a non-blocking socket. Every wait has a
// deadline; while a request's head is read, bytes are counted against the
// limits and the head's own deadline.
class Connection final : public httplib::Stream {
public:
    Connection(int fd, SSL* ssl, const ConnectionLimits& limits, Clock::duration readTimeout,
               Clock::duration writeTimeout)
        : fd_(fd), ssl_(ssl), limits_(limits), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

    // Waits at most `idle` for the first byte of the next request.
    bool awaitRequest(Clock::duration idle) {
        return begin_ < end_ || (ssl_ && SSL_pending(ssl_) > 0) ||
               waitUntil(fd_, POLLIN, Clock::now() + idle);
    }

    void beginRequest() {
        inHead_ = true;
        headDeadline_ = Clock::now() + limits_.headTimeout;
        headBytes_ = 0;
        headLines_ = 0;
        matched_ = 0;
    }

    // The head broke a limit or its deadline, or was never read to its end:
    // the connection must close.
    bool unusable() const { return refused_ || inHead_; }

    bool is_readable() const override {
        return begin_ < end_ || (ssl_ && SSL_pending(ssl_) > 0) ||
               waitUntil(fd_, POLLIN, Clock::now() + readTimeout_);
    }
    bool is_writable() const override { return waitUntil(fd_, POLLOUT, Clock::now() + writeTimeout_); }

    ssize_t read(char* ptr, size_t size) override {
        if (refused_)
            return -1;
        if (begin_ == end_) {
            const Clock::time_point deadline =
                inHead_ ? std::min(headDeadline_, Clock::now() + readTimeout_) : Clock::now() + readTimeout_;
            const ssize_t got = receive(deadline);
            if (got < 0 && inHead_)
                refused_ = true;
            if (got <= 0)
                return got;
            begin_ = 0;
            end_ = static_cast<size_t>(got);
        }
        size_t n = std::min(size, end_ - begin_);
        for (size_t i = 0; i < n && inHead_; ++i) {
            if (!countHeadByte(buffer_[begin_ + i])) {
                n = i;
                break;
            }
        }
        if (n == 0)
            return -1;
        std::memcpy(ptr, buffer_.data() + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        const Clock::time_point deadline = Clock::now() + writeTimeout_;
        for (;;) {
            if (ssl_) {
                ERR_clear_error();
                size_t written = 0;
                const int rc = SSL_write_ex(ssl_, ptr, size, &written);
                if (rc == 1)
                    return static_cast<ssize_t>(written);
                const short events = wantedBy(ssl_, rc);
                if (events == 0 || !waitUntil(fd_, events, deadline))
                    return -1;
            } else {
                const ssize_t sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
                if (sent >= 0)
                    return sent;
                if (errno != EINTR &&
                    (!(errno == EAGAIN || errno == EWOULDBLOCK) || !waitUntil(fd_, POLLOUT, deadline)))
                    return -1;
            }
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    // Fills the buffer; the byte count, 0 at the end of the stream, -1 on an
    // error or when `deadline` passed.
    ssize_t receive(Clock::time_point deadline) {
        for (;;) {
            if (ssl_) {
                ERR_clear_error();
                size_t got = 0;
                const int rc = SSL_read_ex(ssl_, buffer_.data(), buffer_.size(), &got);
                if (rc == 1)
                    return static_cast<ssize_t>(got);
                if (SSL_get_error(ssl_, rc) == SSL_ERROR_ZERO_RETURN)
                    return 0;
                const short events = wantedBy(ssl_, rc);
                if (events == 0 || !waitUntil(fd_, events, deadline))
                    return -1;
            } else {
                const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
                if (got >= 0)
                    return got;
                if (errno != EINTR &&
                    (!(errno == EAGAIN || errno == EWOULDBLOCK) || !waitUntil(fd_, POLLIN, deadline)))
                    return -1;
            }
        }
    }

    // Counts one byte of the head; false when it breaks a limit. The head
    // ends with its first empty line.
    bool countHeadByte(char c) {
        static constexpr char kEnd[] = "\r\n\r\n";
        if (++headBytes_ > limits_.maxHeadBytes || (c == '\n' && ++headLines_ > limits_.maxHeaderLines + 2)) {
            refused_ = true;
            return false;
        }
        matched_ = c == kEnd[matched_] ? matched_ + 1 : (c == '\r' ? 1 : 0);
        if (matched_ == 4)
            inHead_ = false;
        return true;
    }

    int fd_;
    SSL* ssl_;
    const ConnectionLimits& limits_;
    Clock::duration readTimeout_;
    Clock::duration writeTimeout_;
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

std::string openSslReason() {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return text;
}

} // namespace

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
    new_task_queue = [workers = limits_.workers] { return new httplib::ThreadPool(workers); };
    set_payload_max_length(limits_.maxBodyBytes);
}

GuardedServer::~GuardedServer() {
    SSL_CTX_free(tls_);
}

void GuardedServer::useTls(const std::string& certFile, const std::string& keyFile) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx)
        throw std::runtime_error("Cannot set up TLS: " + openSslReason());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    std::string problem;
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1)
        problem = "Cannot use certificate \"" + certFile + "\": " + openSslReason();
    else if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        problem = "Cannot use private key \"" + keyFile + "\": " + openSslReason();
    else if (SSL_CTX_check_private_key(ctx) != 1)
        problem = "Private key \"" + keyFile + "\" does not match certificate \"" + certFile + "\"";
    if (!problem.empty()) {
        SSL_CTX_free(ctx);
        throw std::runtime_error(problem);
    }
    SSL_CTX_free(tls_);
    tls_ = ctx;
}

int GuardedServer::bindTo(const std::string& host, int port) {
    if (port == 0)
        port = bind_to_any_port(host);
    else if (!bind_to_port(host, port))
        port = -1;
    if (port > 0 && ::listen(svr_sock_, kBacklog) != 0)
        port = -1;
    return port;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    SSL* ssl = nullptr;
    bool secured = true;
    if (tls_) {
        ssl = SSL_new(tls_);
        secured =
            ssl && SSL_set_fd(ssl, sock) == 1 && handshake(ssl, sock, Clock::now() + limits_.headTimeout);
    }
    bool answered = false;
    if (secured) {
        Connection connection(
            sock, ssl, limits_,
            std::chrono::seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_),
            std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_));
        std::function<void(httplib::Request&)> markSecure;
        if (ssl)
            markSecure = [ssl](httplib::Request& req) { req.ssl = ssl; };
        for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
            if (!connection.awaitRequest(std::chrono::seconds(keep_alive_timeout_sec_)))
                break;
            connection.beginRequest();
            bool closed = false;
            answered = process_request(connection, left == 1, closed, markSecure);
            if (!answered || closed || connection.unusable())
                break;
        }
        if (ssl)
            SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return answered;
}

} // namespace km::service
