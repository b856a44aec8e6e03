/*
 * Carries one client connection, plain or TLS, and gives the HTTP library its stream calls on top
 * of a non-blocking socket. For each request awaitRequest() resets the scan, gather() is repeated
 * until a whole head lies in the buffer, and beginRequest() fixes the deadline that later reads
 * obey. The unread bytes are those from begin_ up to end_; gather() appends to them and read()
 * takes them from the front. The head is adjusted in the buffer before the library parses it, and
 * requestSetup() corrects the parsed request afterwards.
 */
#include "tools/download_service/guarded_connection.h"

#include "local/text_rules.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace km::service {
namespace {

using Clock = GuardedConnection::Clock;

constexpr size_t kFirstBuffer = 4096;

// What an OpenSSL call that returned `rc` waits for: POLLIN, POLLOUT, or 0
// when it failed for good.
short wantedBy(SSL* ssl, int rc) {
    // SSL_get_error() also looks at the thread's error queue, so callers clear that queue before
    // the OpenSSL call and ask here before making another one.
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

// Leaves `ip` and `port` untouched when the socket call fails; an address that is neither IPv4 nor
// IPv6 empties `ip` and keeps `port`.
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

// Compares the values as text across repeated headers and within lists: "5, 5" agrees, while "5"
// with "6", or "5" with "05", conflicts.
bool conflictingContentLength(const httplib::Headers& headers) {
    std::string first;
    const auto [from, to] = headers.equal_range("Content-Length");
    for (auto header = from; header != to; ++header) {
        // A header may list the value more than once: "5, 5".
        std::string_view values = header->second;
        while (!values.empty()) {
            const size_t comma = values.find(',');
            const std::string_view value = trimmedOws(values.substr(0, comma));
            values = comma == std::string_view::npos ? std::string_view() : values.substr(comma + 1);
            if (first.empty())
                first = value;
            else if (value != first)
                return true;
        }
    }
    return false;
}

void toOriginForm(httplib::Request& req) {
    const std::string& path = req.path;
    const size_t scheme = path.find("://");
    if (scheme == std::string::npos || path.starts_with('/'))
        return;
    const std::string name = path.substr(0, scheme);
    if (!equalsIgnoringCase(name, "http") && !equalsIgnoringCase(name, "https"))
        return;
    const size_t authority = scheme + 3;
    const size_t slash = path.find('/', authority);
    // The target's authority stands for the Host header.
    req.headers.erase("Host");
    // Must come before the assignment below, because `path` refers to req.path itself.
    req.headers.emplace("Host", path.substr(authority, slash - authority));
    req.path = slash == std::string::npos ? std::string("/") : path.substr(slash);
}

GuardedConnection::GuardedConnection(int fd, SSL_CTX* tls, const ConnectionLimits& limits,
                                     Clock::duration readTimeout, Clock::duration writeTimeout,
                                     const std::atomic<bool>& closing)
    : fd_(fd), tls_(tls), secured_(tls == nullptr), limits_(limits), readTimeout_(readTimeout),
      writeTimeout_(writeTimeout), closing_(closing), buffer_(kFirstBuffer) {
    ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
    // A plain connection counts as secured from the start, so gather() goes straight to the head;
    // with TLS the handshake is left to gather().
    if (tls_) {
        ssl_ = SSL_new(tls_);
        if (ssl_ && SSL_set_fd(ssl_, fd_.get()) != 1) {
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
    }
}

GuardedConnection::~GuardedConnection() {
    if (ssl_) {
        // The close-notify can be sent only once the handshake is complete.
        if (secured_)
            SSL_shutdown(ssl_); // one try: the close-notify, not waiting for the peer's
        SSL_free(ssl_);
    }
    ::shutdown(fd_.get(), SHUT_RDWR);
}

// Must run before each request's first gather(). begin_ is left alone, so bytes of a following
// request that came along with the last one are scanned rather than lost.
void GuardedConnection::awaitRequest(Clock::time_point idleDeadline) {
    idleDeadline_ = idleDeadline;
    begun_ = false;
    scanned_ = begin_;
    headEnd_ = begin_;
    headLines_ = 0;
    lineBreak_ = 0;
}

// Once a request has begun, the limit counts from its first gather() and does not move, so a head
// arriving byte by byte gains no extra time.
Clock::time_point GuardedConnection::deadline() const {
    return begun_ ? begunAt_ + limits_.headTimeout : idleDeadline_;
}

// Bytes in the buffer or already decrypted inside OpenSSL do not make poll() report the socket, so
// they have to be asked for before waiting.
bool GuardedConnection::pending() const {
    return begin_ < end_ || (ssl_ && secured_ && SSL_pending(ssl_) > 0);
}

// Does as much as it can without blocking. After Waiting, the caller waits for the socket and
// calls again; the handshake and the scan go on where they stopped. The handshake counts towards
// the head's time, since begunAt_ is set before it.
GuardedConnection::Arrival GuardedConnection::gather() {
    if (!begun_) {
        begun_ = true;
        begunAt_ = Clock::now();
    }
    if (!secured_) {
        ERR_clear_error();
        const int rc = SSL_accept(ssl_);
        if (rc != 1) {
            wanted_ = wantedBy(ssl_, rc);
            return wanted_ == 0 ? Arrival::Closed : Arrival::Waiting;
        }
        secured_ = true;
        // The handshake may have ended its last wait on POLLOUT, whereas a request is awaited by
        // reading.
        wanted_ = POLLIN;
    }
    for (;;) {
        // Scans before receiving, because the buffer may already hold a complete head from an
        // earlier read, and waiting for more bytes could then stall.
        switch (scanHead()) {
        case Scan::Complete:
            holdRangeField();
            return Arrival::Ready;
        case Scan::Refused:
            return Arrival::Closed;
        case Scan::More:
            break;
        }
        if (!makeRoom())
            return Arrival::Closed;
        const ssize_t got = receiveNow();
        if (got == kWouldBlock)
            return Arrival::Waiting;
        if (got <= 0)
            return Arrival::Closed;
        end_ += static_cast<size_t>(got);
    }
}

// Looks at the bytes that arrived since the last scan; the head ends with
// its first empty line. Lines may end in CR LF or in a bare LF.
GuardedConnection::Scan GuardedConnection::scanHead() {
    for (; scanned_ < end_; ++scanned_) {
        const char c = buffer_[scanned_];
        // With a limit of 100 header lines, the 103rd LF is refused. The byte limit is tested
        // before the byte is looked at, so an accepted head has at most maxHeadBytes bytes as
        // received.
        if (scanned_ - begin_ >= limits_.maxHeadBytes ||
            (c == '\n' &&
             ++headLines_ > limits_.maxHeaderLines + 2)) // with the request line and the empty line
            return Scan::Refused;
        // lineBreak_: 1 right after a LF, 2 after a LF and a CR; an LF then
        // ends an empty line.
        if (c == '\n') {
            // In "a\n\r\n" the first LF sets 1, the CR sets 2 and the second LF ends the head. At
            // the very start lineBreak_ is 0, so a single empty line before the request line does
            // not end it.
            if (lineBreak_ > 0) {
                headEnd_ = ++scanned_;
                withCrLf();
                return Scan::Complete;
            }
            lineBreak_ = 1;
        } else {
            lineBreak_ = c == '\r' && lineBreak_ == 1 ? 2 : 0;
        }
    }
    return Scan::More;
}

// The HTTP library reads only CR LF line ends: a bare LF in the head gains
// its CR. The bytes after the head stay as they came.
void GuardedConnection::withCrLf() {
    const auto head = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_);
    const auto headEnd = buffer_.begin() + static_cast<std::ptrdiff_t>(headEnd_);
    std::vector<char> fixed;
    char previous = 0;
    for (auto at = head; at != headEnd; ++at) {
        if (*at == '\n' && previous != '\r')
            fixed.push_back('\r');
        fixed.push_back(*at);
        previous = *at;
    }
    // "GET /\nHost: a\n\n" gains three bytes. All positions behind the head move by that amount,
    // while begin_ stays.
    const size_t added = fixed.size() - (headEnd_ - begin_);
    if (added == 0)
        return;
    buffer_.erase(head, headEnd);
    buffer_.insert(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), fixed.begin(), fixed.end());
    end_ += added;
    headEnd_ += added;
    scanned_ += added;
}

// Renames each Range line by putting text in front of it, so that the library does not see a Range
// header and act on it itself. The line's own "Range" serves as the last five characters of the
// held name: for a held name of ten characters, the first five are inserted.
void GuardedConnection::holdRangeField() {
    static constexpr std::string_view kName = "range:";
    const std::string_view held(kHeldRangeField);
    const std::string_view prefix = held.substr(0, held.size() - (kName.size() - 1));
    // Each line of the head after the request line.
    for (size_t at = begin_; at < headEnd_;) {
        const char* start = buffer_.data() + at;
        const auto* end = static_cast<const char*>(std::memchr(start, '\n', headEnd_ - at));
        const size_t lineEnd = end ? static_cast<size_t>(end - buffer_.data()) + 1 : headEnd_;
        // The request line starts at begin_ and is passed over, whatever its text.
        const bool isRange = at > begin_ && lineEnd - at > kName.size() &&
                             startsWithIgnoringCase(std::string_view(start, lineEnd - at), kName);
        if (isRange) {
            buffer_.insert(buffer_.begin() + static_cast<std::ptrdiff_t>(at), prefix.begin(), prefix.end());
            headEnd_ += prefix.size();
            scanned_ += prefix.size();
            end_ += prefix.size();
            // Skips the inserted prefix as well, so the next step starts at a line's beginning.
            // `start` is worked out anew each time, as the insertion may move the buffer.
            at = lineEnd + prefix.size();
        } else {
            at = lineEnd;
        }
    }
}

// Free space at the buffer's end: the consumed front is dropped, and the
// buffer grows up to what a head may hold.
bool GuardedConnection::makeRoom() {
    if (end_ < buffer_.size())
        return true;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        scanned_ -= begin_;
        // headEnd_ may lie before begin_ once body bytes have been read, and a plain subtraction
        // would then wrap around.
        headEnd_ -= std::min(headEnd_, begin_);
        begin_ = 0;
        return true;
    }
    // With maxHeadBytes at 16384 the size goes 4096, 8192, 16384, 20480, and then no further.
    if (buffer_.size() >= limits_.maxHeadBytes + kFirstBuffer)
        return false;
    buffer_.resize(std::min(buffer_.size() * 2, limits_.maxHeadBytes + kFirstBuffer));
    return true;
}

// Returns a positive byte count, 0 when the peer has closed, -1 on failure, or kWouldBlock. There
// must be room in the buffer: recv() with a length of 0 returns 0, which would look like a close.
ssize_t GuardedConnection::receiveNow() {
    const size_t room = buffer_.size() - end_;
    if (ssl_) {
        ERR_clear_error();
        size_t got = 0;
        const int rc = SSL_read_ex(ssl_, buffer_.data() + end_, room, &got);
        if (rc == 1)
            return static_cast<ssize_t>(got);
        // Has to be asked before wantedBy(), which would report the peer's orderly close as a
        // failure.
        if (SSL_get_error(ssl_, rc) == SSL_ERROR_ZERO_RETURN)
            return 0;
        wanted_ = wantedBy(ssl_, rc);
        return wanted_ == 0 ? -1 : kWouldBlock;
    }
    for (;;) {
        const ssize_t got = ::recv(fd_.get(), buffer_.data() + end_, room, 0);
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return wouldBlock() ? kWouldBlock : -1;
    }
}

// Waits until the socket is ready for `events` (or has failed); false when
// `deadline` passed or the service is closing.
bool GuardedConnection::waitFor(short events, Clock::time_point deadline) const {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || closing_)
            return false;
        pollfd p{fd_.get(), events, 0};
        // Waits in slices of at most 200 ms, so that closing_ is noticed soon even under a long
        // deadline: 450 ms are spent as 200, 200 and 50.
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            return false;
    }
}

// Needs the begunAt_ that gather() set. read() and is_readable() then stop at this time or after
// readTimeout_, whichever comes first.
void GuardedConnection::beginRequest() {
    requestDeadline_ = begunAt_ + limits_.headTimeout;
}

std::function<void(httplib::Request&)> GuardedConnection::requestSetup() {
    // The function keeps `this`, so it must not be called after the connection is gone. The
    // request merely borrows ssl_, which the destructor frees.
    return [this](httplib::Request& req) {
        if (ssl_)
            req.ssl = ssl_;
        toOriginForm(req);
        // A body of unknown length: the bytes after the head cannot be told
        // apart from the next request, so the connection ends with the reply.
        if (conflictingContentLength(req.headers)) {
            closeAfterReply_ = true;
            req.headers.erase("Connection");
            req.headers.emplace("Connection", "close");
        }
    };
}

bool GuardedConnection::is_readable() const {
    return pending() || waitFor(POLLIN, std::min(requestDeadline_, Clock::now() + readTimeout_));
}

bool GuardedConnection::is_writable() const {
    return waitFor(POLLOUT, Clock::now() + writeTimeout_);
}

ssize_t GuardedConnection::read(char* ptr, size_t size) {
    // Receives just when the buffer is empty, so body bytes that arrived together with the head
    // are handed out first and in order.
    if (begin_ == end_) {
        begin_ = end_ = 0;
        headEnd_ = 0;
        const Clock::time_point deadline = std::min(requestDeadline_, Clock::now() + readTimeout_);
        for (;;) {
            const ssize_t got = receiveNow();
            if (got > 0) {
                end_ = static_cast<size_t>(got);
                break;
            }
            if (got == 0)
                return 0;
            // Under TLS a read may have to wait for the socket to become writable, hence wanted_
            // instead of a fixed POLLIN. The deadline is set once, so repeated waits do not extend
            // it.
            if (got == -1 || !waitFor(wanted_, deadline))
                return -1;
        }
    }
    // May return less than asked: with 300 bytes buffered and 1000 wanted, the caller gets 300 and
    // has to call again.
    const size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
}

// May accept only part of the data, so the caller goes on from the returned count. The write
// timeout covers all waits of one call together.
ssize_t GuardedConnection::write(const char* ptr, size_t size) {
    const Clock::time_point deadline = Clock::now() + writeTimeout_;
    for (;;) {
        if (ssl_) {
            ERR_clear_error();
            size_t written = 0;
            // OpenSSL wants an interrupted write repeated with the same data, which the loop does
            // by leaving `ptr` and `size` unchanged.
            const int rc = SSL_write_ex(ssl_, ptr, size, &written);
            if (rc == 1)
                return static_cast<ssize_t>(written);
            const short events = wantedBy(ssl_, rc);
            if (events == 0 || !waitFor(events, deadline))
                return -1;
        } else {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return here instead
            // of a SIGPIPE that would end the process.
            const ssize_t sent = ::send(fd_.get(), ptr, size, MSG_NOSIGNAL);
            if (sent >= 0)
                return sent;
            // An interrupted call is repeated at once, a full socket is waited for, and any other
            // error ends the write.
            if (errno != EINTR && (!wouldBlock() || !waitFor(POLLOUT, deadline)))
                return -1;
        }
    }
}

void GuardedConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
    addressOf(fd_.get(), true, ip, port);
}

void GuardedConnection::get_local_ip_and_port(std::string& ip, int& port) const {
    addressOf(fd_.get(), false, ip, port);
}

} // namespace km::service
