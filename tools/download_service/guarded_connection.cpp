#include "tools/download_service/guarded_connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace km::service {
namespace {

using Clock = GuardedConnection::Clock;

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

bool wouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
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

} // namespace

GuardedConnection::GuardedConnection(int fd, SSL_CTX* tls, const ConnectionLimits& limits,
                                     Clock::duration readTimeout, Clock::duration writeTimeout,
                                     const std::atomic<bool>& closing)
    : fd_(fd), tls_(tls), secured_(tls == nullptr), limits_(limits), readTimeout_(readTimeout),
      writeTimeout_(writeTimeout), closing_(closing) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (tls_) {
        ssl_ = SSL_new(tls_);
        if (ssl_ && SSL_set_fd(ssl_, fd_) != 1) {
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
    }
}

GuardedConnection::~GuardedConnection() {
    if (ssl_) {
        if (secured_)
            SSL_shutdown(ssl_); // one try: the close-notify, not waiting for the peer's
        SSL_free(ssl_);
    }
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
}

// Waits until the socket is ready for `events` (or has failed); false when
// `deadline` passed or the service is closing.
bool GuardedConnection::waitFor(short events, Clock::time_point deadline) const {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || closing_)
            return false;
        pollfd p{fd_, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            return false;
    }
}

bool GuardedConnection::handshake(Clock::time_point deadline) {
    if (secured_)
        return true;
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_accept(ssl_);
        if (rc == 1)
            return secured_ = true;
        const short events = wantedBy(ssl_, rc);
        if (events == 0 || !waitFor(events, deadline))
            return false;
    }
}

bool GuardedConnection::pending() const {
    return begin_ < end_ || (ssl_ && secured_ && SSL_pending(ssl_) > 0);
}

void GuardedConnection::beginRequest() {
    inHead_ = true;
    headDeadline_ = Clock::now() + limits_.headTimeout;
    headBytes_ = 0;
    headLines_ = 0;
    matched_ = 0;
}

std::function<void(httplib::Request&)> GuardedConnection::requestSetup() const {
    if (!ssl_)
        return nullptr;
    return [ssl = ssl_](httplib::Request& req) { req.ssl = ssl; };
}

bool GuardedConnection::is_readable() const {
    return pending() || waitFor(POLLIN, Clock::now() + readTimeout_);
}

bool GuardedConnection::is_writable() const {
    return waitFor(POLLOUT, Clock::now() + writeTimeout_);
}

ssize_t GuardedConnection::read(char* ptr, size_t size) {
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

ssize_t GuardedConnection::write(const char* ptr, size_t size) {
    const Clock::time_point deadline = Clock::now() + writeTimeout_;
    for (;;) {
        if (ssl_) {
            ERR_clear_error();
            size_t written = 0;
            const int rc = SSL_write_ex(ssl_, ptr, size, &written);
            if (rc == 1)
                return static_cast<ssize_t>(written);
            const short events = wantedBy(ssl_, rc);
            if (events == 0 || !waitFor(events, deadline))
                return -1;
        } else {
            const ssize_t sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
            if (sent >= 0)
                return sent;
            if (errno != EINTR && (!wouldBlock() || !waitFor(POLLOUT, deadline)))
                return -1;
        }
    }
}

void GuardedConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
    addressOf(fd_, true, ip, port);
}

void GuardedConnection::get_local_ip_and_port(std::string& ip, int& port) const {
    addressOf(fd_, false, ip, port);
}

// Fills the buffer; the byte count, 0 at the end of the stream, -1 on an
// error or when `deadline` passed.
ssize_t GuardedConnection::receive(Clock::time_point deadline) {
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
            if (events == 0 || !waitFor(events, deadline))
                return -1;
        } else {
            const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (got >= 0)
                return got;
            if (errno != EINTR && (!wouldBlock() || !waitFor(POLLIN, deadline)))
                return -1;
        }
    }
}

// Counts one byte of the head; false when it breaks a limit. The head ends
// with its first empty line.
bool GuardedConnection::countHeadByte(char c) {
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

} // namespace km::service
