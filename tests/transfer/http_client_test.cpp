/*
 * Drives one HttpClient against an HTTP server on the loopback interface and checks the text, the
 * errors and the progress reports that come back. The fixture registers its handlers by path,
 * starts the server and attaches a Recorder as the client's observer, so a test makes a request
 * and then reads what was reported from that one object. The Recorder also acts back on a running
 * transfer, by disconnecting at a byte count or by answering the client's stop query. Handlers
 * that play a silent peer block until the teardown sets a shared flag. The last tests need no
 * server and call the charset functions directly.
 */
#include "transfer/http_client.h"

#include "local_http_server.h"

#include "local/unique_fd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace km {
namespace {

using test::LocalHttpServer;

// Records the three reports; cuts the transfer once `cutAt` bytes were reported.
struct Recorder : TransferObserver {
    // Borrowed, and dereferenced by Work() as soon as a cut is due, so it must be set before cutAt
    // gets a value of zero or more. The fixture's SetUp does this.
    HttpClient* client = nullptr;
    // A negative value switches the cut off. Zero would cut at the first report, whatever its
    // size.
    std::int64_t cutAt = -1;
    std::vector<std::int64_t> begins;
    std::vector<std::int64_t> works;
    int ends = 0;
    // Atomic because a test sets it from a second thread while the client asks for it during the
    // transfer.
    std::atomic<bool> stop{false};

    void Workbegin(std::int64_t expected) override { begins.push_back(expected); }
    // The report is stored before the cut, so the one that triggers the disconnect is still in the
    // list. The disconnect comes from inside the client's own callback, while the transfer is
    // running.
    void Work(std::int64_t received) override {
        works.push_back(received);
        if (cutAt >= 0 && received >= cutAt)
            client->disconnect();
    }
    void WorkEnd() override { ++ends; }
    bool stopRequested() const override { return stop; }
};

// Throws something other than HttpError, so a test can tell the sink's own failure from one the
// client raised.
struct FailingSink : ByteSink {
    void write(const char*, std::size_t) override { throw std::runtime_error("disk full"); }
};

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server_.server();
        s.Get("/utf8", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("h\xC3\xA9", "text/plain; charset=utf-8");
        });
        s.Get("/latin",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("\xE9", "text/plain"); });
        s.Get("/quoted", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("a\xFC", "text/html; Charset=\"ISO-8859-1\"");
        });
        // Byte 80 is the euro sign in windows-1252 but a control character in ISO-8859-1, so a
        // client that fell back to ISO-8859-1 here would give a different text.
        s.Get("/cp1252", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("\x80", "text/plain; charset=windows-1252");
        });
        s.Get("/unknown-charset", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("\xE9", "text/plain; charset=x-no-such-charset");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("gone", "text/plain");
        });
        s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        // The number in the path is the body's size, and the reply states it as its length:
        // /body/5000 gives 5000 bytes.
        s.Get(R"(/body/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
        });
        s.Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const std::size_t total = std::stoul(req.matches[1]);
            // A chunked reply carries no Content-Length. The provider is called again with a
            // growing offset until it reports done: /chunked/70000 writes seven parts of 10000 and
            // finishes on the call at offset 70000.
            res.set_chunked_content_provider(
                "application/octet-stream", [total](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= total) {
                        sink.done();
                        return true;
                    }
                    // The last part is cut to what is left. Since 10000 does not divide 32768,
                    // reports at multiples of 32768 cannot come from the sizes the server happened
                    // to write.
                    const std::string part(std::min<std::size_t>(10000, total - offset), 'y');
                    return sink.write(part.data(), part.size());
                });
        });
        // The number counts the redirects still to come: /hop/2 leads to /hop/1, then /hop/0,
        // which answers. A request for /hop/N therefore takes exactly N redirects.
        s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int left = std::stoi(req.matches[1]);
            if (left == 0)
                res.set_content("arrived", "text/plain");
            else
                res.set_redirect("/hop/" + std::to_string(left - 1));
        });
        s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/hostname");
        });
        s.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "session=abc123; Path=/");
            res.set_content("set", "text/plain");
        });
        s.Get("/echo-cookie", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Cookie"), "text/plain");
        });
        // Echoes two request fields with a bar between them. A field that was not sent leaves its
        // side empty, so a bare "|" proves that neither arrived.
        s.Get("/fields", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("ETag", "\"v1\"");
            res.set_header("Repr-Digest", "sha-512=:AA==:");
            // In httplib a second set_header with the same name adds a line and does not replace
            // the first, so the reply really carries two Repr-Digest lines.
            res.set_header("Repr-Digest", "sha-256=:BB==:");
            res.set_content(req.get_header_value("X-One") + "|" + req.get_header_value("If-Range"),
                            "text/plain");
        });
        s.Get("/hop-to-fields", [](const httplib::Request&, httplib::Response& res) {
            // The redirect has an ETag of its own, so fields kept from an earlier hop would show
            // up in the final reply.
            res.set_header("ETag", "\"redirect\"");
            res.set_redirect("/fields");
        });
        s.Get("/version", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.version, "text/plain");
        });
        // The headers and `n` bytes of a longer body, then silence.
        s.Get(R"(/stall/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::size_t sent = std::stoul(req.matches[1]);
            // The stated length is 1000 bytes more than is ever sent. With /stall/70000 the client
            // is promised 71000, so it is still waiting for data when the silence begins.
            res.set_content_provider(sent + 1000, "application/octet-stream",
                                     [this, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset < sent) {
                                             const std::string part(sent - offset, 's');
                                             return sink.write(part.data(), part.size());
                                         }
                                         // Blocks first and gives up afterwards: returning false
                                         // at once would end the connection, and the client would
                                         // see a broken transfer, not a silent one.
                                         holdQuiet();
                                         return false;
                                     });
        });
        // The request is read and never answered.
        s.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
            holdQuiet();
            res.status = 503;
        });
        // One byte every 400 ms.
        s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
            // Six bytes at 400 ms each take about 2.4 s in all, longer than the one second stall
            // time used with it, while each single gap stays well below that.
            res.set_content_provider(6, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                return sink.write("t", 1);
            });
        });
        server_.start();
        recorder_.client = &client_;
        client_.setObserver(&recorder_);
    }

    void TearDown() override {
        // Frees the handlers waiting in holdQuiet(), so they can return before the server is
        // destroyed along with the fixture.
        released_ = true;
        // The stall time is set through a static call and belongs to no single client. Without
        // this reset the one second chosen by one test would carry over into the next.
        HttpClient::setStallTimeForTests(std::chrono::milliseconds(0));
    }

    // Silence until the test ends.
    void holdQuiet() const {
        while (!released_)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::string url(const std::string& path) const { return server_.url(path); }

    // Members are destroyed in reverse order of declaration, so this must stay above server_: its
    // handlers read the flag until they return.
    std::atomic<bool> released_{false}; // outlives the server's handlers
    LocalHttpServer server_;
    HttpClient client_;
    Recorder recorder_;
};

struct TextCase {
    std::string path;
    std::string expected;
};

TEST_F(HttpClientTest, DecodesTextByTheReplyCharset) {
    const std::vector<TextCase> cases{
        {"/utf8", "h\xC3\xA9"},           // UTF-8 passes through
        {"/latin", "\xC3\xA9"},           // no charset: E9 is é
        {"/quoted", "a\xC3\xBC"},         // quoted, mixed case
        {"/cp1252", "\xE2\x82\xAC"},      // another charset through iconv
        {"/unknown-charset", "\xC3\xA9"}, // unknown: read as ISO-8859-1
        {"/version", "HTTP/1.1"},         // the request went out as HTTP/1.1
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(client_.getText(url(c.path)), c.expected) << c.path;
}

// Both kinds of request must turn a 404 into an error whose text is the status line, not the body
// "gone". A HEAD has no body to read, so the status is all it can report.
TEST_F(HttpClientTest, ErrorStatusRaisesTheStatusLine) {
    try {
        client_.getText(url("/missing"));
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_STREQ(e.what(), "HTTP/1.1 404 Not Found");
    }
    try {
        client_.headReply(url("/missing"));
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_STREQ(e.what(), "HTTP/1.1 404 Not Found");
    }
}

TEST_F(HttpClientTest, HeadGivesTheReplyCode) {
    // Only GET handlers are registered; httplib answers HEAD requests through them. The second
    // code, 204, shows that a success other than 200 is returned as it is and raises nothing.
    EXPECT_EQ(client_.headReply(url("/utf8")).code, 200);
    EXPECT_EQ(client_.headReply(url("/empty")).code, 204);
    // A HEAD leaves the next GET a GET.
    EXPECT_EQ(client_.getText(url("/utf8")), "h\xC3\xA9");
}

TEST_F(HttpClientTest, UnreachableHostRaisesTheClientsText) {
    // Kept alive through the request, because the object is what holds the port closed to other
    // servers.
    const test::ClosedPort closed;
    const std::string target = closed.url("/x");
    try {
        client_.getText(target);
        FAIL() << "no error";
    } catch (const HttpError& e) {
        // The first letter is left out so that both "Connect" and "connect" match; the rest of the
        // wording is not pinned.
        EXPECT_NE(std::string(e.what()).find("onnect"), std::string::npos) << e.what();
    }
    EXPECT_THROW(client_.getText("BADURL"), HttpError);
}

// The tests' unreachable address: refused at once, and no server started
// meanwhile (another test's, under -j2) can take its port.
TEST(ClosedPortTest, RefusesConnectionsAndKeepsItsPortFromServers) {
    const test::ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    // A plain socket is used so that the result says something about the port alone and does not
    // depend on HttpClient.
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(closed.port()));
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), -1);
    // Must directly follow the connect, since a later system call could overwrite errno.
    EXPECT_EQ(errno, ECONNREFUSED);
    httplib::Server server;
    EXPECT_FALSE(server.bind_to_port("127.0.0.1", closed.port())) << "a server took the closed port";
}

// Starts with the client's default, under which a 302 is an error like any other status that is no
// success. /hop/15 then needs exactly the fifteen redirects allowed, and /hop/16 one more.
TEST_F(HttpClientTest, RedirectsOnlyWhenSwitchedOnAndAtMostFifteen) {
    try {
        client_.getText(url("/hop/1"));
        FAIL() << "followed a redirect while off";
    } catch (const HttpError& e) {
        EXPECT_STREQ(e.what(), "HTTP/1.1 302 Found");
    }
    client_.setFollowRedirects(true);
    EXPECT_EQ(client_.getText(url("/hop/15")), "arrived");
    EXPECT_THROW(client_.getText(url("/hop/16")), HttpError);
    // Only http and https, also as a redirect's target.
    EXPECT_THROW(client_.getText(url("/to-file")), HttpError);
    EXPECT_THROW(client_.getText("file:///etc/hostname"), HttpError);
    // The setting stays as it was last set.
    EXPECT_TRUE(client_.followRedirects());
    // Asked after three failed requests, so it also shows that neither a redirect overrun nor a
    // refused scheme leaves the client unusable.
    EXPECT_EQ(client_.getText(url("/hop/2")), "arrived");
}

// The cookie must survive between two separate calls on the same client. Only the name and value
// are sent back; the Path attribute stays with the client.
TEST_F(HttpClientTest, KeepsCookiesBetweenRequests) {
    client_.getText(url("/set-cookie"));
    EXPECT_EQ(client_.getText(url("/echo-cookie")), "session=abc123");
}

// The reports are running totals, one per full 32768 bytes and one for the remainder: 102400 is
// three pieces, 98304, plus 4096, which makes four reports.
TEST_F(HttpClientTest, ReportsEveryFullPieceAndTheRest) {
    StringSink sink;
    const HttpReply reply = client_.get(url("/body/102400"), sink);
    EXPECT_EQ(reply.bodySize, 102400);
    EXPECT_EQ(sink.text.size(), 102400u);
    EXPECT_EQ(recorder_.begins, std::vector<std::int64_t>{102400});
    EXPECT_EQ(recorder_.works, (std::vector<std::int64_t>{32768, 65536, 98304, 102400}));
    EXPECT_EQ(recorder_.ends, 1);
}

// With no length stated, the expected size is reported as 0. The pieces are the same as with a
// length: 65536 after two, then the remaining 4464 bring the total to 70000.
TEST_F(HttpClientTest, ReplyWithoutLengthBeginsWithZero) {
    StringSink sink;
    client_.get(url("/chunked/70000"), sink);
    EXPECT_EQ(sink.text.size(), 70000u);
    EXPECT_EQ(recorder_.begins, std::vector<std::int64_t>{0});
    EXPECT_EQ(recorder_.works, (std::vector<std::int64_t>{32768, 65536, 70000}));
}

// The same path would give a GET 5000 bytes, but a HEAD brings no body, so the observer is told to
// expect 0 whatever length the reply states.
TEST_F(HttpClientTest, HeadBeginsWithZeroAndReportsNoWork) {
    client_.headReply(url("/body/5000"));
    EXPECT_EQ(recorder_.begins, std::vector<std::int64_t>{0});
    EXPECT_TRUE(recorder_.works.empty());
}

TEST_F(HttpClientTest, DisconnectCutsTheTransfer) {
    // With a length and without one; the client stays usable after each.
    for (const char* path : {"/body/1000000", "/chunked/1000000"}) {
        recorder_.cutAt = 32768;
        StringSink sink;
        // The cut comes with the first report, long before the million bytes are through, so the
        // call has to throw. How much reached the sink is not fixed, only that it was not
        // everything.
        EXPECT_THROW(client_.get(url(path), sink), HttpError) << path;
        EXPECT_LT(sink.text.size(), 1000000u) << path;
        recorder_.cutAt = -1;
        EXPECT_EQ(client_.getText(url("/utf8")), "h\xC3\xA9") << path;
    }
}

// A disconnect asked for in the very last report has nothing left to cut, so it must not turn a
// complete body into an error. 65536 ends exactly on a full piece, while 70000 ends with a short
// one of 4464, tried both with and without a stated length.
TEST_F(HttpClientTest, DisconnectAfterTheWholeBodyReturnsNormally) {
    struct Case {
        std::string path;
        std::int64_t cutAt;
        std::size_t size;
    };
    // The last report of a body of exactly two pieces, and the short last piece.
    for (const Case& c : {Case{"/body/65536", 65536, 65536}, Case{"/body/70000", 70000, 70000},
                          Case{"/chunked/70000", 70000, 70000}}) {
        recorder_.cutAt = c.cutAt;
        StringSink sink;
        EXPECT_NO_THROW(client_.get(url(c.path), sink)) << c.path;
        EXPECT_EQ(sink.text.size(), c.size) << c.path;
    }
}

TEST_F(HttpClientTest, SinkFailureEndsTheTransferWithItsOwnError) {
    FailingSink sink;
    try {
        client_.get(url("/body/5000"), sink);
        FAIL() << "no error";
    } catch (const HttpError&) {
        FAIL() << "reported as a transfer error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
}

// A silent peer at every stage of a transfer: no reply at all, a HEAD that
// gets none, a body that stops after its headers or after some bytes.
struct SilentCase {
    const char* name;
    const char* path;
    bool head;
    // For /stall/70000 this is more than two full pieces: the 4464 bytes after 65536 must reach
    // the sink too, although their piece was never filled.
    std::size_t bodyBytes; // what arrived before the silence
};

const SilentCase kSilentCases[] = {
    {"text request never answered", "/silent", false, 0},
    {"HEAD never answered", "/silent", true, 0},
    {"body silent after its headers", "/stall/0", false, 0},
    {"body silent after two pieces", "/stall/70000", false, 70000},
};

// Runs the case; gives the error's text and how long the transfer took.
std::pair<std::string, std::chrono::milliseconds> runSilent(HttpClient& client, const std::string& url,
                                                            const SilentCase& c, StringSink& sink) {
    // The steady clock is not moved by changes to the system time, so the durations can be
    // compared with the limits.
    const auto start = std::chrono::steady_clock::now();
    // Stays in place when nothing is thrown, so the caller's comparison fails with a readable
    // text. Exceptions other than HttpError pass through to the test.
    std::string error = "no error";
    try {
        if (c.head)
            client.headReply(url);
        else
            client.get(url, sink);
    } catch (const HttpError& e) {
        error = e.what();
    }
    return {error,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

TEST_F(HttpClientTest, StopRequestCutsASilentTransferAtOnce) {
    // The stall time stays at its 30 s, so only the stop request can end these.
    for (const SilentCase& c : kSilentCases) {
        SCOPED_TRACE(c.name);
        // Cleared before the thread starts; left set by the previous case, it would end this
        // transfer before any silence was reached.
        recorder_.stop = false;
        std::thread canceller([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            recorder_.stop = true;
        });
        StringSink sink;
        const auto [error, took] = runSilent(client_, url(c.path), c, sink);
        // Joined before the next round: a thread still joinable at its destruction ends the
        // program, and a late write of the flag would stop the following case.
        canceller.join();
        EXPECT_EQ(error, "Connection closed");
        EXPECT_EQ(sink.text.size(), c.bodyBytes);
        // Far above the 300 ms after which the stop is asked for and far below the 30 s stall
        // time, so slow machines pass but an unheard request does not.
        EXPECT_LT(took, std::chrono::seconds(5)) << "the stop request was not heard in the silence";
    }
    // The client stays usable.
    recorder_.stop = false;
    EXPECT_EQ(client_.getText(url("/utf8")), "h\xC3\xA9");
}

TEST_F(HttpClientTest, ASilentTransferEndsByItselfAfterTheStallTime) {
    HttpClient::setStallTimeForTests(std::chrono::seconds(1));
    for (const SilentCase& c : kSilentCases) {
        SCOPED_TRACE(c.name);
        StringSink sink;
        const auto [error, took] = runSilent(client_, url(c.path), c, sink);
        EXPECT_EQ(error, "No data received for 1 second");
        EXPECT_EQ(sink.text.size(), c.bodyBytes);
        // The lower bound shows that the silence was really waited out; the upper one leaves room
        // for the client's polling and a slow machine.
        EXPECT_GE(took, std::chrono::milliseconds(1000));
        EXPECT_LT(took, std::chrono::seconds(6));
    }
    // A transfer that still moves, one byte at a time, is never cut.
    EXPECT_EQ(client_.getText(url("/trickle")), "tttttt");
}

// Remembers the reply handed to begin() and when it came.
struct BeginSink : ByteSink {
    // Must be set before the sink is used, since begin() reads through it without a check.
    const Recorder* recorder = nullptr;
    std::vector<HttpReply> begun;
    std::size_t beginsBefore = 0; // Workbegin reports seen at begin()
    std::string body;
    bool refuse = false;

    void begin(const HttpReply& reply) override {
        // Recorded before a possible refusal, so a refused reply still counts as one call of
        // begin().
        begun.push_back(reply);
        beginsBefore = recorder->begins.size();
        if (refuse)
            throw HttpError("refused at begin");
    }
    void write(const char* data, std::size_t size) override { body.append(data, size); }
};

TEST_F(HttpClientTest, RepliesCarryTheirFieldsAndRequestsTheExtraLines) {
    const HttpReply head = client_.headReply(url("/fields"));
    EXPECT_EQ(head.code, 200);
    EXPECT_EQ(head.headers.value("etag"), "\"v1\"");
    // Names are matched without regard to case, and the values of a repeated field are joined with
    // a comma in the order they came.
    EXPECT_EQ(head.headers.value("REPR-DIGEST"), "sha-512=:AA==:, sha-256=:BB==:");
    EXPECT_FALSE(head.headers.has("Content-Range"));
    // This request sent neither echoed field, so the body would be the single character "|", and
    // its length is known although a HEAD brings no body.
    EXPECT_EQ(head.contentLength, 1);

    BeginSink sink;
    sink.recorder = &recorder_;
    // The HEAD above has already added a report, so the checks below count from here.
    const std::size_t beginsBeforeGet = recorder_.begins.size();
    client_.setFollowRedirects(true);
    const HttpReply get = client_.get(url("/hop-to-fields"), sink, {"X-One: 1", "If-Range: \"v1\""});
    EXPECT_EQ(sink.body, "1|\"v1\"");
    EXPECT_EQ(get.headers.value("ETag"), "\"v1\"") << "the fields of the last reply only";
    // Two replies arrive, the redirect and the final one, but only the final one is handed to the
    // sink.
    ASSERT_EQ(sink.begun.size(), 1u);
    EXPECT_EQ(sink.begun[0].code, 200);
    EXPECT_EQ(sink.begun[0].headers.value("ETag"), "\"v1\"");
    EXPECT_EQ(sink.begun[0].contentLength, static_cast<std::int64_t>(sink.body.size()));
    EXPECT_EQ(sink.beginsBefore, beginsBeforeGet) << "begin() comes before the Workbegin report";
    EXPECT_EQ(recorder_.begins.size(), beginsBeforeGet + 1);

    // The extra lines belong to that one request.
    StringSink plain;
    client_.get(url("/fields"), plain);
    EXPECT_EQ(plain.text, "|");
}

TEST_F(HttpClientTest, ARefusalAtBeginEndsTheTransferWithIt) {
    BeginSink sink;
    sink.recorder = &recorder_;
    sink.refuse = true;
    try {
        client_.get(url("/body/100000"), sink);
        ADD_FAILURE() << "no error";
    } catch (const HttpError& e) {
        EXPECT_STREQ(e.what(), "refused at begin");
    }
    EXPECT_EQ(sink.body, "");
    EXPECT_TRUE(recorder_.begins.empty());
    // A transfer refused before Workbegin gets no WorkEnd either, so an observer sees both reports
    // or neither.
    EXPECT_EQ(recorder_.ends, 0);
    // Not called for a reply that is no success.
    sink.refuse = false;
    EXPECT_THROW(client_.get(url("/missing"), sink), HttpError);
    EXPECT_EQ(sink.begun.size(), 1u);
}

// The value comes back in lower case and without quotes, and ends at the next parameter. In the
// last case "charset" is the value of another parameter, so it does not count.
TEST(ReplyCharsetTest, ReadsTheCharsetParameter) {
    EXPECT_EQ(charsetOf("text/plain; charset=UTF-8"), "utf-8");
    EXPECT_EQ(charsetOf("text/plain;charset=\"iso-8859-1\";format=flowed"), "iso-8859-1");
    EXPECT_EQ(charsetOf("text/plain"), "");
    EXPECT_EQ(charsetOf(""), "");
    EXPECT_EQ(charsetOf("text/plain; format=charset"), "");
}

// E9 announces a three-byte sequence, but a blank follows, so that one byte is replaced and the
// blank is kept. F0 9F 8E is a four-byte sequence cut short and gives one replacement character,
// not three. The spelling UTF8 without a hyphen is accepted as well.
TEST(ReplyCharsetTest, InvalidUtf8ReadsAsReplacementCharacters) {
    EXPECT_EQ(decodeReplyText("Caf\xE9 \xC3\xA9", "text/plain; charset=utf-8"), "Caf\xEF\xBF\xBD \xC3\xA9");
    EXPECT_EQ(decodeReplyText("\xF0\x9F\x8E", "text/plain; charset=UTF8"), "\xEF\xBF\xBD");
}

} // namespace
} // namespace km
