// The one HTTP client of the service thread (libcurl underneath): HTTP/1.1,
// cookies kept for the life of the client, bodies read and reported in pieces
// of at most 32 KiB, redirects only when switched on. A transfer never waits
// for good: a connection must be made within kConnectTime, a transfer that
// receives nothing for kStallTime ends, and the observer's stop request is
// looked at every kStopCheck whether bytes arrive or not.
// Replies that are not 2xx raise HttpError with the reply's status line,
// escaped and cut to a short excerpt: it is the server's text.
// HTTPS always verifies the certificate and the host name against the
// system's certificate store, and a transfer that began on https never
// follows a redirect to anything but https.
#pragma once

#include "local/http_text.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct curl_slist;

namespace km {

// A transfer failed: the message is the reply's status line ("HTTP/1.1 404
// Not Found") or the client's own error text.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A redirect that the client does not follow (redirects are off): the
// message is the reply's status line; `location` the absolute address it
// points to, empty when the reply named none.
class RedirectNotFollowed : public HttpError {
public:
    RedirectNotFollowed(const std::string& statusLine, std::string location)
        : HttpError(statusLine), location_(std::move(location)) {}
    const std::string& location() const { return location_; }

private:
    std::string location_;
};

// The three progress reports of every transfer, called on the thread that
// runs the request. A report may call HttpClient::disconnect().
class TransferObserver {
public:
    virtual ~TransferObserver() = default;
    virtual void Workbegin(std::int64_t expected) = 0; // 0 when the reply announces no length
    virtual void Work(std::int64_t received) = 0;      // after every piece
    virtual void WorkEnd() = 0;
    // Looked at every HttpClient::kStopCheck during a transfer, from its
    // thread: true cuts the transfer as disconnect() does.
    virtual bool stopRequested() const { return false; }
};

struct HttpReply;

// Where a body goes. A write that fails throws; the transfer then ends with
// that exception, not with an HttpError.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // The 2xx reply whose body follows, before its Workbegin report. What
    // this throws ends the transfer with that exception.
    virtual void begin(const HttpReply& /*reply*/) {}
    virtual void write(const char* data, std::size_t size) = 0;
};

class StringSink : public ByteSink {
public:
    void write(const char* data, std::size_t size) override { text.append(data, size); }
    std::string text;
};

// The header fields of one reply, in the order they came; names are
// compared without regard to case.
class ReplyHeaders {
public:
    void add(std::string_view name, std::string_view value);
    void clear() { fields_.clear(); }
    bool has(std::string_view name) const;
    // The field's value; a field that came more than once gives its values
    // joined with ", ". Empty when the reply has no such field.
    std::string value(std::string_view name) const;

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

struct HttpReply {
    int code = 0;
    std::string statusLine;
    std::string contentType; // as the reply named it, or empty
    std::int64_t bodySize = 0;
    std::int64_t contentLength = -1; // as the reply announced it; -1 when it did not
    ReplyHeaders headers;            // of the last reply when redirects were followed
};

class HttpClient {
public:
    static constexpr std::size_t kPieceSize = std::size_t{32} * 1024;
    static constexpr long kMaxRedirects = 15;
    // Long enough for a slow link or a busy service to answer, short enough
    // that a connection that died in silence gives the front end and the run
    // back within half a minute.
    static constexpr std::chrono::seconds kConnectTime{30};
    static constexpr std::chrono::seconds kStallTime{30};
    static constexpr std::chrono::milliseconds kStopCheck{100};

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void setObserver(TransferObserver* observer) { observer_ = observer; }
    TransferObserver* observer() const { return observer_; }

    void setFollowRedirects(bool follow);
    bool followRedirects() const { return followRedirects_; }

    // Trusts the certificate authorities of this PEM file instead of the
    // system's store. Verification stays on; tests use it for a certificate
    // authority of their own, the program never calls it.
    void trustOnly(const std::string& caFile);

    // Tests only: the no-data time of every client of this process (the
    // program always uses kStallTime); zero or less restores kStallTime.
    static void setStallTimeForTests(std::chrono::milliseconds stall);

    // HEAD; returns the whole reply (2xx) with its header fields. Throws HttpError.
    HttpReply headReply(const std::string& url);
    // The same with extra request header lines.
    HttpReply headReply(const std::string& url, const std::vector<std::string>& requestHeaders);
    // GET with the body streamed into `sink`. Throws HttpError, or what the sink threw.
    HttpReply get(const std::string& url, ByteSink& sink);
    // The same with extra request header lines ("Range: bytes=10-").
    HttpReply get(const std::string& url, ByteSink& sink, const std::vector<std::string>& requestHeaders);
    // GET, the body decoded as its Content-Type's charset says (ISO-8859-1
    // when it names none), returned as UTF-8.
    std::string getText(const std::string& url);

    // Cuts the transfer in progress; meant to be called from a Work report.
    // The request then throws, unless its whole body had already arrived.
    void disconnect() { disconnect_ = true; }

private:
    struct Transfer;
    HttpReply perform(const std::string& url, bool headOnly, ByteSink* sink,
                      const std::vector<std::string>& requestHeaders = {});
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user);
    static int onConnected(void* user, char* conn_primary_ip, char* conn_local_ip, int conn_primary_port,
                           int conn_local_port);
    // The steps of perform: the request's options set on the handle and
    // driven to its end (the curl result code); the progress reports ended;
    // the failure, if any, raised as an HttpError.
    int runRequest(Transfer& t, const std::string& url, curl_slist* headers, char* errorText);
    void endProgress(Transfer& t, int rc);
    static void throwOnFailure(const Transfer& t, int rc, bool secure, const char* errorText);
    // The error of a reply that is not 2xx.
    static void throwStatus(const Transfer& t);
    // Runs the prepared transfer to its end; the curl result code.
    int drive(Transfer& t);

    struct CurlDeleter {
        void operator()(void* handle) const;
    };
    struct MultiDeleter {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, CurlDeleter> curl_;
    // Drives the transfers so that the client wakes at least every kStopCheck;
    // it also keeps the connections between them.
    std::unique_ptr<void, MultiDeleter> multi_;
    TransferObserver* observer_ = nullptr;
    bool followRedirects_ = false;
    bool disconnect_ = false;
};

// The body text in UTF-8, decoded by the charset its Content-Type names
// (charsetOf, decodeCharset).
std::string decodeReplyText(std::string_view body, std::string_view contentType);

} // namespace km
