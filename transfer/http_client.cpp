#include "transfer/http_client.h"

#include "local/escaped_text.h"
#include "local/http_text.h"
#include "local/text_codec.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <exception>
#include <mutex>

namespace km {

namespace {

template <class Owner> CURL* handle(const Owner& curl) {
    return static_cast<CURL*>(curl.get());
}

bool isSuccess(int code) {
    return code >= 200 && code <= 299;
}
bool isRedirect(int code) {
    return code >= 300 && code <= 399;
}

using Clock = std::chrono::steady_clock;

// Zero: the program's own kStallTime.
std::atomic<std::int64_t> stallMillisForTests{0};

std::chrono::milliseconds stallTime() {
    const std::int64_t forTests = stallMillisForTests.load();
    return forTests > 0 ? std::chrono::milliseconds(forTests) : HttpClient::kStallTime;
}

// Characters of a status line that an error shows.
constexpr std::size_t kStatusLineExcerpt = 120;

// Whole seconds are worded as seconds, anything else as milliseconds: 1500 ms is cut to 1 second,
// 1 * 1000 differs from 1500, so the text says "1500 milliseconds", while 1000 ms gives "1
// second".
std::string stallMessage(std::chrono::milliseconds stall) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stall).count();
    if (seconds * 1000 != stall.count())
        return "No data received for " + std::to_string(stall.count()) + " milliseconds";
    return "No data received for " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// curl's global set-up must precede the first handle; call_once makes clients constructed at the
// same time on other threads wait for it.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::string decodeReplyText(std::string_view body, std::string_view contentType) {
    return decodeCharset(body, charsetOf(contentType));
}

// Names are stored in lower case, which is what lets has and value compare a lower-cased key
// directly.
void ReplyHeaders::add(std::string_view name, std::string_view value) {
    fields_.emplace_back(asciiLowerCase(name), std::string(value));
}

bool ReplyHeaders::has(std::string_view name) const {
    const std::string key = asciiLowerCase(name);
    return std::any_of(fields_.begin(), fields_.end(), [&](const auto& field) { return field.first == key; });
}

// Repeated fields are joined in order of arrival: "a" and "b" give "a, b". A missing field and an
// empty one both give an empty string; has tells them apart.
std::string ReplyHeaders::value(std::string_view name) const {
    const std::string key = asciiLowerCase(name);
    std::string joined;
    // A flag rather than a test for empty text, so an empty first value still gets its separator.
    bool first = true;
    for (const auto& [fieldName, fieldValue] : fields_) {
        if (fieldName != key)
            continue;
        if (!first)
            joined += ", ";
        joined += fieldValue;
        first = false;
    }
    return joined;
}

void HttpClient::CurlDeleter::operator()(void* curl) const {
    curl_easy_cleanup(static_cast<CURL*>(curl));
}

void HttpClient::MultiDeleter::operator()(void* multi) const {
    curl_multi_cleanup(static_cast<CURLM*>(multi));
}

// A negative time is stored as zero, which brings kStallTime back.
void HttpClient::setStallTimeForTests(std::chrono::milliseconds stall) {
    stallMillisForTests = std::max<std::int64_t>(stall.count(), 0);
}

// State of one request, shared with the callbacks.
struct HttpClient::Transfer {
    HttpClient& client;
    ByteSink* sink = nullptr;
    bool headOnly = false;

    int code = 0;
    std::string statusLine;
    // -1 while no usable length is known; wholeBodyArrived is then false however much has come in.
    std::int64_t contentLength = -1;
    ReplyHeaders headers;
    // Set once a successful header has been accepted; it also decides whether perform calls
    // WorkEnd.
    bool begun = false;

    std::int64_t received = 0;
    std::int64_t reported = 0;
    bool rejected = false; // the status is an error: the body is not read
    bool cut = false;      // disconnect() or the stop request ended the transfer
    bool stalled = false;  // nothing arrived for the stall time
    // The stall time counts from the connection or the last byte received;
    // before the connection the connect time-out rules.
    bool connected = false;
    Clock::time_point lastByte{};
    std::string redirectTo; // where a redirect that was not followed points
    std::exception_ptr failure;

    void heardFromPeer() {
        connected = true;
        lastByte = Clock::now();
    }

    bool wholeBodyArrived() const { return contentLength >= 0 && received >= contentLength; }

    // What is known of the reply once its header is complete.
    HttpReply reply() const {
        HttpReply r;
        r.code = code;
        r.statusLine = statusLine;
        r.contentType = headers.value("Content-Type");
        r.bodySize = received;
        r.contentLength = contentLength;
        r.headers = headers;
        return r;
    }

    // One Work report; false when the transfer must stop.
    bool report(std::int64_t count) {
        reported = count;
        if (client.observer_) {
            try {
                client.observer_->Work(count);
            } catch (...) {
                failure = std::current_exception();
                return false;
            }
        }
        // A disconnect that comes after the last byte is ignored, so a complete body is not thrown
        // away.
        if (client.disconnect_ && !wholeBodyArrived()) {
            cut = true;
            return false;
        }
        return true;
    }
};

HttpClient::HttpClient() {
    initCurlOnce();
    curl_.reset(curl_easy_init());
    if (!curl_)
        throw HttpError("Cannot create the HTTP client");
    multi_.reset(curl_multi_init());
    if (!multi_)
        throw HttpError("Cannot create the HTTP client");
    CURL* c = handle(curl_);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, ""); // cookies kept in memory for the client's life
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kPieceSize));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A body arrives as the server sent it: never decoded here, whatever its
    // Content-Encoding, so that a caller sees what it was given.
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // Certificate and host name are always checked, against the system's store.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // No limit on the whole transfer: a slow one that still moves goes on.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(kConnectTime / std::chrono::milliseconds(1)));
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &HttpClient::onConnected);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HttpClient::onHeader);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpClient::onBody);
}

HttpClient::~HttpClient() = default;

void HttpClient::setFollowRedirects(bool follow) {
    // Remembered beside the curl option because onBody must know whether a redirect's body is to
    // be skipped or treated as an error.
    followRedirects_ = follow;
    curl_easy_setopt(handle(curl_), CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
}

void HttpClient::trustOnly(const std::string& caFile) {
    curl_easy_setopt(handle(curl_), CURLOPT_CAINFO, caFile.c_str());
    // Without this, certificates from curl's default directory could still be accepted beside
    // those in caFile. Both settings stay for later requests.
    curl_easy_setopt(handle(curl_), CURLOPT_CAPATH, nullptr);
}

int HttpClient::onConnected(void* user, char* /*conn_primary_ip*/, char* /*conn_local_ip*/,
                            int /*conn_primary_port*/, int /*conn_local_port*/) {
    static_cast<Transfer*>(user)->heardFromPeer();
    return CURL_PREREQFUNC_OK;
}

// curl calls this once per header line. Returning anything but the full line length aborts the
// transfer, which is how a stored exception stops it.
std::size_t HttpClient::onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t total = size * count;
    t.heardFromPeer();
    const std::string_view line = trimmedHeaderLine(std::string_view(data, total));
    if (line.starts_with("HTTP/")) {
        // A new reply begins (a redirect or an interim reply came before it).
        t.statusLine = std::string(line);
        t.contentLength = -1;
        t.headers.clear();
        t.code = 0;
        // In "HTTP/1.1 206 Partial Content" the first space is at index 8, so the three characters
        // from index 9 give 206. A line without a number leaves the code at 0.
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            const std::string_view code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), t.code);
        }
    } else if (line.empty()) {
        // The blank line ends a header. Interim and redirect replies fail the success test, so the
        // sink sees just the final reply, and begun keeps a further blank line from starting it
        // again.
        if (isSuccess(t.code) && !t.begun) {
            if (t.sink) {
                try {
                    t.sink->begin(t.reply());
                } catch (...) {
                    t.failure = std::current_exception();
                    return 0;
                }
            }
            // Set before Workbegin, so WorkEnd still follows if Workbegin throws. If the sink's
            // begin throws, neither is called.
            t.begun = true;
            if (t.client.observer_) {
                try {
                    t.client.observer_->Workbegin(t.headOnly ? 0
                                                             : std::max<std::int64_t>(t.contentLength, 0));
                } catch (...) {
                    t.failure = std::current_exception();
                    return 0;
                }
            }
        }
    } else if (startsWithIgnoringCase(line, "content-length:")) {
        // 15 is the length of "content-length:". A value that does not parse leaves the length
        // unknown, but its text is still kept among the headers.
        const std::string_view value = trimmedOws(line.substr(15));
        std::int64_t length = -1;
        if (std::from_chars(value.data(), value.data() + value.size(), length).ec == std::errc())
            t.contentLength = length;
        t.headers.add("Content-Length", value);
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        t.headers.add(line.substr(0, colon), trimmedOws(line.substr(colon + 1)));
    }
    return total;
}

std::size_t HttpClient::onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t total = size * count;
    t.heardFromPeer();
    if (!isSuccess(t.code)) {
        if (isRedirect(t.code) && t.client.followRedirects_)
            return total; // the body of a redirect that is followed
        // Taking no bytes makes curl fail with a write error; this flag lets perform report the
        // status line instead of that error.
        t.rejected = true;
        return 0;
    }
    try {
        if (t.sink)
            t.sink->write(data, total);
    } catch (...) {
        t.failure = std::current_exception();
        return 0;
    }
    // Counted only after the sink has taken the bytes, so a failed write is not reported as
    // progress.
    t.received += static_cast<std::int64_t>(total);
    // One report per full piece, whatever size the pieces arrive in.
    constexpr auto piece = static_cast<std::int64_t>(kPieceSize);
    // With a piece of P bytes, 2.5 P received and nothing reported yet gives reports at P and 2 P;
    // the remaining half waits for more data or for perform's last report.
    while (t.received - t.reported >= piece)
        if (!t.report(t.reported + piece))
            return 0;
    return total;
}

// Returns the curl result as an int. When the loop itself ends the transfer, the reason is in cut,
// stalled or failure, and the returned code only says that it was aborted.
int HttpClient::drive(Transfer& t) {
    CURLM* multi = static_cast<CURLM*>(multi_.get());
    CURL* c = handle(curl_);
    if (curl_multi_add_handle(multi, c) != CURLM_OK)
        throw HttpError("Cannot start the transfer");
    // Runs on each way out, including an exception from stopRequested; the easy handle must be
    // detached before the next request can add it again.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        // Removing a transfer that has not ended closes its connection.
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi, c};

    const std::chrono::milliseconds stall = stallTime();
    // Starts the clock for this transfer; the stall test below stays off until connected is set.
    t.lastByte = Clock::now();
    for (;;) {
        int running = 0;
        const CURLMcode driven = curl_multi_perform(multi, &running);
        if (driven != CURLM_OK) {
            t.failure = std::make_exception_ptr(HttpError(curl_multi_strerror(driven)));
            return CURLE_ABORTED_BY_CALLBACK;
        }
        if (running == 0)
            break;
        if (!t.wholeBodyArrived() && observer_ && observer_->stopRequested()) {
            // What has already arrived is taken first: a body that turns out
            // complete is kept, as it is after a disconnect().
            if (curl_multi_perform(multi, &running) == CURLM_OK && running == 0)
                break;
            // The extra step above may have delivered the last bytes while curl still counts the
            // transfer as running; such a body is not cut.
            if (!t.wholeBodyArrived()) {
                t.cut = true;
                return CURLE_ABORTED_BY_CALLBACK;
            }
        }
        if (t.connected && Clock::now() - t.lastByte >= stall) {
            t.stalled = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        // Wakes at once when the socket has something, else after kStopCheck.
        const CURLMcode waited =
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(kStopCheck.count()), nullptr);
        if (waited != CURLM_OK) {
            t.failure = std::make_exception_ptr(HttpError(curl_multi_strerror(waited)));
            return CURLE_ABORTED_BY_CALLBACK;
        }
    }
    int left = 0;
    // The result is copied out before detach leaves scope, because removing the handle also
    // discards its message.
    while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == c)
            return message->data.result;
    }
    // Reached only when curl left no final message for this handle; it is treated as a failed
    // receive.
    return CURLE_RECV_ERROR;
}

namespace {

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

HeaderList requestHeaderList(const std::vector<std::string>& lines) {
    HeaderList list(nullptr, &curl_slist_free_all);
    for (const std::string& line : lines) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown)
            throw HttpError("Cannot add the request header " + line);
        if (!list)
            list.reset(grown); // the first node: later lines are appended behind it, the head stays
    }
    return list;
}

} // namespace

int HttpClient::runRequest(Transfer& t, const std::string& url, curl_slist* headers, char* errorText) {
    CURL* c = handle(curl_);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // No downgrade: what began on https is only redirected to https.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, isHttpsAddress(url) ? "https" : "http,https");
    if (t.headOnly)
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);

    // The handle outlives this request: nothing of it may point here afterwards.
    struct Unhook {
        CURL* c;
        ~Unhook() {
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
            curl_easy_setopt(c, CURLOPT_HEADERDATA, nullptr);
            curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
            curl_easy_setopt(c, CURLOPT_PREREQDATA, nullptr);
        }
    } unhook{c};
    return drive(t);
}

void HttpClient::endProgress(Transfer& t, int rc) {
    // The last piece, shorter than a full one. The body is complete, so a
    // disconnect asked for now changes nothing.
    if (rc == CURLE_OK && t.received > t.reported) {
        t.report(t.received);
        t.cut = false;
    }
    if (t.begun && observer_)
        observer_->WorkEnd();
}

void HttpClient::throwStatus(const Transfer& t) {
    if (t.statusLine.empty())
        throw HttpError("No reply status");
    const std::string line = escapedExcerpt(t.statusLine, kStatusLineExcerpt);
    if (isRedirect(t.code) && !t.client.followRedirects_)
        throw RedirectNotFollowed(line, t.redirectTo);
    throw HttpError(line);
}

void HttpClient::throwOnFailure(const Transfer& t, int rc, bool secure, const char* errorText) {
    if (t.failure)
        std::rethrow_exception(t.failure);
    if (t.cut)
        throw HttpError("Connection closed");
    if (t.stalled)
        throw HttpError(stallMessage(stallTime()));
    if (rc != CURLE_OK) {
        if (t.rejected)
            throwStatus(t);
        if (secure && rc == CURLE_UNSUPPORTED_PROTOCOL && isRedirect(t.code))
            throw HttpError("Redirect away from https refused");
        // The client refuses a header line or a header over its limit as
        // memory it will not take; no memory ran out.
        if (rc == CURLE_OUT_OF_MEMORY && !t.begun)
            throw HttpError("The server's reply headers are too large");
        throw HttpError(errorText[0] ? std::string(errorText)
                                     : std::string(curl_easy_strerror(static_cast<CURLcode>(rc))));
    }
    if (!isSuccess(t.code))
        throwStatus(t);
}

HttpReply HttpClient::perform(const std::string& url, bool headOnly, ByteSink* sink,
                              const std::vector<std::string>& requestHeaders) {
    const HeaderList headers = requestHeaderList(requestHeaders);
    Transfer t{*this};
    t.sink = sink;
    t.headOnly = headOnly;
    disconnect_ = false;
    char errorText[CURL_ERROR_SIZE] = {};
    const int rc = runRequest(t, url, headers.get(), errorText);
    const char* location = nullptr;
    if (isRedirect(t.code) &&
        curl_easy_getinfo(handle(curl_), CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        t.redirectTo = location;
    endProgress(t, rc);
    throwOnFailure(t, rc, isHttpsAddress(url), errorText);

    HttpReply reply = t.reply();
    reply.contentType.clear();
    const char* type = nullptr;
    if (curl_easy_getinfo(handle(curl_), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        reply.contentType = type;
    return reply;
}

HttpReply HttpClient::headReply(const std::string& url) {
    return perform(url, true, nullptr);
}

HttpReply HttpClient::headReply(const std::string& url, const std::vector<std::string>& requestHeaders) {
    return perform(url, true, nullptr, requestHeaders);
}

HttpReply HttpClient::get(const std::string& url, ByteSink& sink) {
    return perform(url, false, &sink);
}

HttpReply HttpClient::get(const std::string& url, ByteSink& sink,
                          const std::vector<std::string>& requestHeaders) {
    return perform(url, false, &sink, requestHeaders);
}

// An error status throws in perform, so text is returned only for a success, decoded by the
// charset that the reply's content type names.
std::string HttpClient::getText(const std::string& url) {
    StringSink sink;
    const HttpReply reply = perform(url, false, &sink);
    return decodeReplyText(sink.text, reply.contentType);
}

} // namespace km
