// The reference download service over loopback: every request form and every
// fault injection, seen by a plain HTTP client.
#include "install/archive_sha256.h"
#include "local/file_io.h"
#include "local/settings.h"
#include "testkit/reference_service.h"
#include "testkit/wait_for.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace km::test {
namespace {

// Builds a catalogue of customers, packages and public files, starts a service on it, and compares
// each reply's status, headers and bytes with what the catalogue entry asks for. The fixture's
// tests share one service and one 300,000-byte archive, so a fault is tested by requesting the
// package or customer that carries it, and the request log grows from test to test. Replies that
// are cut or never finish are gathered piece by piece through receivers, because a failed httplib
// result gives no body. Tests that need a broken catalogue, or that stop the service, start one of
// their own.
const std::string kKey = "DEMO-1234";
// Handed to the service as the folder name of the public files. Requests under another folder name
// must get 404.
const std::string kPublic = "pub0000000000000000000000000000X";

// Makes content in which a wrong offset shows up. i * 7 alone would repeat every 256 bytes, so i /
// 251 adds a slow drift: byte 0 is 0, but byte 256 is 1792 + 1 = 1793, whose low byte is 1. The
// result depends on n alone, so two calls with the same size give equal strings.
std::string patterned(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return s;
}

// One service for the whole suite: starting it is the slow part.
class DownloadServiceTest : public ::testing::Test {
protected:
    // The order matters: the catalogue is written under dir_, and the package entries dereference
    // archive_, so both must exist before the builder runs.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        archive_ = new std::string(patterned(300000));
        CatalogueBuilder b(dir_->sub("cat"));
        // After the package ids, a customer may carry three more lists, each keyed by COM number:
        // fixed replies (OTHER gets its own text for COM=7), requests that are never answered
        // (QUIET, COM=2) and faults (FAULTY gets status 500 for COM=7 and ten bytes for COM=2).
        // The last field of a package is its fault text, empty for normal service. Most packages
        // share one archive, so a difference between their replies comes from the fault and not
        // from the content.
        b.customer(
             {kKey, "Ann Example", "ann@example.org", {"1MACAU", "0SD", "HEADLESS", "BROKEN", "EMPTY"}, {}})
            .customer({"OTHER", "Bob", "bob@example.org", {"0SD"}, {{7, "X1\r\nX2"}}})
            .customer({"QUIET", "Quinn", "q@example.org", {"0SD"}, {}, {2}})
            .customer({"FAULTY", "Fay", "f@example.org", {"0SD"}, {}, {}, {{7, "get=500"}, {2, "cut=10"}}})
            .package({"1MACAU", "Korvane AU", "3.1.0", "1 MB", {}, *archive_, ""})
            .package({"0SD", "Sounds", "3.0", "2 MB", {{"a.wav", "RIFF"}}, std::nullopt, ""})
            .package({"00DOCS", "Manual", "1.0", "1 MB", {}, *archive_, "redirects=1"})
            .package({"X_DM1", "Demo", "1.0", "1 MB", {}, *archive_, ""})
            .package({"HEADLESS", "h", "1", "s", {}, *archive_, "head=404"})
            .package({"BROKEN", "b", "1", "s", {}, *archive_, "get=500"})
            .package({"EMPTY", "e", "1", "s", {}, *archive_, "get=204"})
            .package({"HOPS", "r", "1", "s", {}, *archive_, "redirects=3"})
            .package({"CUT", "c", "1", "s", {}, *archive_, "cut=1000"})
            .package({"CHUNKED", "c", "1", "s", {}, *archive_, "chunked"})
            .package({"CHUNKCUT", "c", "1", "s", {}, *archive_, "chunked,cut=5000"})
            .package({"STALL", "c", "1", "s", {}, *archive_, "stall=3000"})
            .package({"STALLNOW", "c", "1", "s", {}, *archive_, "stall=0"})
            .package({"SLOW", "s", "1", "s", {}, archive_->substr(0, 20000), "rate=40000"})
            .package({"SMALL", "s", "1", "s", {}, *archive_, "small=500"})
            .package({"NODIGEST", "d", "1", "s", {}, *archive_, "digest=none"})
            .package({"WRONGDIGEST", "d", "1", "s", {}, *archive_, "digest=wrong"})
            .package({"BADDIGEST", "d", "1", "s", {}, *archive_, "digest=bad"})
            .package({"CORRUPT", "d", "1", "s", {}, *archive_, "corrupt=1000"})
            .package({"NORANGE", "d", "1", "s", {}, *archive_, "ranges=none"})
            .package({"IGNORERANGE", "d", "1", "s", {}, *archive_, "ranges=ignored"})
            .package({"SHORTPART", "d", "1", "s", {}, *archive_, "short206=1000"})
            .package({"LONGPART", "d", "1", "s", {}, *archive_, "long206=7"})
            .package({"FIRSTRANGE", "d", "1", "s", {}, *archive_, "ranges=single"})
            .package({"WHOLERANGE", "d", "1", "s", {}, *archive_, "ranges=whole"})
            .package({"OTHERFILE", "d", "1", "s", {}, *archive_, "serve=archives/SMALLFILE.qxp3"})
            .package({"SMALLFILE", "d", "1", "s", {}, archive_->substr(0, 1000), ""})
            .publicFile("status.txt", "Down for maintenance", 503)
            .publicFile("messages.txt", "Gr\xfc\xdf Gott\n")
            .publicFile("products.dat", "Korvane 3\nblendQ6\n", 200, "windows-1252");
        // The constructor starts the service, and its port and base URL are read from it
        // afterwards. Tests therefore ask service_ for them and assume no fixed port.
        service_ = new ReferenceService(b.write(), kPublic);
    }
    static void TearDownTestSuite() {
        // The service goes first, because its catalogue lies under the TempDir deleted next.
        delete service_;
        delete dir_;
        delete archive_;
    }

    // A new client for each call, so a connection that one test has cut or stalled cannot affect
    // the next. Redirects are not followed, which lets a test see each 302 itself. A reply that
    // stays silent for 10 seconds fails the test instead of hanging it.
    static std::unique_ptr<httplib::Client> client() {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", service_->port());
        c->set_follow_location(false);
        c->set_read_timeout(10, 0);
        return c;
    }
    // The service expects the client prefix in front of the key. The bare key is answered like an
    // unknown one, which CustomerScriptAnswersEveryRequest checks.
    static std::string eid(const std::string& key = kKey) { return settings::clientPrefix() + key; }

    // Static, because SetUpTestSuite runs once, before any fixture object exists. Tests must treat
    // all three as read-only.
    static TempDir* dir_;
    static std::string* archive_;
    static ReferenceService* service_;
};

TempDir* DownloadServiceTest::dir_ = nullptr;
std::string* DownloadServiceTest::archive_ = nullptr;
ReferenceService* DownloadServiceTest::service_ = nullptr;

// An unknown key is answered with status 200 and a sentence, so a client has to read the body to
// notice it; only malformed or unknown requests get 400. COM=11 is there because reading just the
// first digit would take it for COM=1. The two reference addresses of COM=4 come from the packages
// 00DOCS and X_DM1, with the first character of the id dropped.
TEST_F(DownloadServiceTest, CustomerScriptAnswersEveryRequest) {
    std::string base = service_->baseUrl();
    struct Case {
        std::string query;
        int status;
        std::string body;
    } cases[] = {
        {"COM=1&EID=" + eid(), 200, "OK[N=Ann Example][E=ann@example.org]"},
        {"COM=7&EID=" + eid(), 200, "1MACAU\n0SD\nHEADLESS\nBROKEN\nEMPTY\n"},
        {"COM=4&EID=" + eid(), 200, base + "refs/0DOCS.qxp3\n" + base + "refs/_DM1.qxp3\n"},
        {"COM=3&EID=" + eid(), 200, base + "packages/"},
        {"COM=7&EID=" + eid("OTHER"), 200, "X1\r\nX2"},
        {"COM=1&EID=" + kKey, 200, "Unknown customer key. Please check the key in your delivery e-mail."},
        {"COM=1&EID=" + eid("NOBODY"), 200,
         "Unknown customer key. Please check the key in your delivery e-mail."},
        {"COM=5&EID=" + eid(), 400, "Unknown request COM=5\n"},
        {"COM=11&EID=" + eid(), 400, "Unknown request COM=11\n"},
        {"COM=1", 400, "Missing parameter: COM and EID are required\n"},
        {"EID=" + eid(), 400, "Missing parameter: COM and EID are required\n"},
    };
    auto cli = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto res = cli->Get(("/dld_main.php?" + c.query).c_str());
        // The result is empty when the transfer failed, and using it then would be undefined.
        // ASSERT leaves the test before the lines below dereference it.
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    }
}

// COM=2 describes the whole catalogue and not just the customer's own packages: SMALL is not in
// this customer's list but must appear.
TEST_F(DownloadServiceTest, DescriptionsListEveryPackage) {
    auto res = client()->Get(("/dld_main.php?COM=2&EID=" + eid()).c_str());
    ASSERT_TRUE(res);
    // Comparing the position with 0 checks both that the text is there and that the first two
    // packages lead the reply in catalogue order.
    EXPECT_EQ(res->body.find("[I=1MACAU][N=Korvane AU][V=3.1.0][S=1 MB]\n[I=0SD][N=Sounds][V=3.0][S=2 MB]\n"),
              0u);
    EXPECT_NE(res->body.find("[I=SMALL][N=s][V=1][S=s]\n"), std::string::npos);
}

TEST_F(DownloadServiceTest, PublicFilesCarryTheirCharsetAndStatus) {
    struct Case {
        std::string path;
        int status;
        std::string body;
        std::string type;
    } cases[] = {
        {"/" + kPublic + "/installer.ver", 200, "1.1.7", "text/plain; charset=utf-8"},
        {"/" + kPublic + "/status.txt", 503, "Status 503 set for status.txt\n", "text/plain; charset=utf-8"},
        {"/" + kPublic + "/messages.txt", 200, "Gr\xfc\xdf Gott\n", "text/plain; charset=ISO-8859-1"},
        {"/" + kPublic + "/products.dat", 200, "Korvane 3\nblendQ6\n", "text/plain; charset=windows-1252"},
        {"/" + kPublic + "/missing.txt", 404, "Not found\n", "text/plain; charset=utf-8"},
        {"/wrongfolder/installer.ver", 404, "Not found\n", "text/plain; charset=utf-8"},
        {"/" + kPublic + "/../customers.txt", 404, "Error 404\n", "text/plain; charset=utf-8"},
    };
    auto cli = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto res = cli->Get(c.path.c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    }
}

// The same archive is reachable by its direct path and through the download script, and both must
// give the same length and bytes.
TEST_F(DownloadServiceTest, ArchivesAnswerGetAndHeadWithContentLength) {
    std::string length = std::to_string(archive_->size());
    const char* paths[] = {"/packages/1MACAU.qxp3", "/dld_maindl.php?CR=DEMO-1234&DID=1MACAU"};
    auto cli = client();
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        auto head = cli->Head(path);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(head->get_header_value("Content-Length"), length);
        // HEAD announces the length of the full archive but must not send it.
        EXPECT_TRUE(head->body.empty());
        auto get = cli->Get(path);
        ASSERT_TRUE(get);
        EXPECT_EQ(get->status, 200);
        EXPECT_EQ(get->get_header_value("Content-Length"), length);
        EXPECT_EQ(get->get_header_value("Content-Type"), "application/octet-stream");
        // EXPECT_TRUE on a comparison, not EXPECT_EQ, so that a failure does not print 300,000
        // binary bytes.
        EXPECT_TRUE(get->body == *archive_);
    }
    auto packed = cli->Get("/packages/0SD.qxp3");
    ASSERT_TRUE(packed);
    // 0SD is given as a list of files instead of finished bytes, so the service must deliver what
    // buildArchive makes of the same list. The comparison relies on packing equal input to equal
    // bytes.
    EXPECT_EQ(packed->body, buildArchive({{"a.wav", "RIFF"}}));
}

// A package the customer does not own, an unknown key and an unknown package all give 404; only a
// missing parameter gives 400. HEAD has to agree with GET in each case, since a client may ask by
// HEAD first.
TEST_F(DownloadServiceTest, DownloadScriptServesOnlyTheCustomersPackages) {
    struct Case {
        const char* path;
        int status;
    } cases[] = {
        {"/dld_maindl.php?CR=DEMO-1234&DID=0SD", 200},
        {"/dld_maindl.php?CR=OTHER&DID=1MACAU", 404},   // not in that customer's manifest
        {"/dld_maindl.php?CR=NOBODY&DID=0SD", 404},     // unknown key
        {"/dld_maindl.php?CR=DEMO-1234&DID=NOPE", 404}, // unknown package
        {"/dld_maindl.php?CR=DEMO-1234", 400},          // missing DID
        {"/packages/NOPE.qxp3", 404},
        {"/refs/NOPE.qxp3", 404},
        {"/refs/MACAU.qxp3", 404}, // 1MACAU has no reference
    };
    auto cli = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto get = cli->Get(c.path);
        ASSERT_TRUE(get);
        EXPECT_EQ(get->status, c.status);
        auto head = cli->Head(c.path);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, c.status);
    }
}

// Follows each Location by hand to count the hops. HOPS has redirects=3, so three replies are 302
// and the fourth is the archive; 0DOCS has one hop from its package 00DOCS, and _DM1 has none.
TEST_F(DownloadServiceTest, RedirectChainsEndAtTheArchive) {
    struct Case {
        std::string path;
        int hops;
    } cases[] = {{"/refs/0DOCS.qxp3", 1}, {"/packages/HOPS.qxp3", 3}, {"/refs/_DM1.qxp3", 0}};
    auto cli = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // baseUrl() ends in a slash and the path starts with one, so one of the two is dropped.
        std::string url = service_->baseUrl() + c.path.substr(1);
        int hops = 0;
        for (;;) {
            std::string prefix = service_->baseUrl();
            // rfind with position 0 tests only the start of the string. Each Location must be an
            // absolute address on this service, otherwise the substr below would cut out a wrong
            // path.
            ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
            // The prefix ends in "/", which starts the path.
            auto res = cli->Get(url.substr(prefix.size() - 1).c_str());
            ASSERT_TRUE(res);
            if (res->status != 302) {
                EXPECT_EQ(res->status, 200);
                EXPECT_TRUE(res->body == *archive_);
                break;
            }
            url = res->get_header_value("Location");
            // Ends the test if the redirects go round in a circle, since the loop has no other
            // limit.
            ASSERT_LE(++hops, 10);
        }
        EXPECT_EQ(hops, c.hops);
    }
    // The same chain once more with httplib following it, which shows that the Location values
    // also work for a client that resolves them itself.
    auto following = client();
    following->set_follow_location(true);
    auto res = following->Get("/packages/HOPS.qxp3");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.size(), archive_->size());
}

// Each fault names one method, and the other must behave normally: HEADLESS refuses HEAD but still
// serves the archive by GET, while BROKEN and EMPTY answer HEAD with 200. The requests go through
// the download script, so these packages must stay in the DEMO-1234 customer's list.
TEST_F(DownloadServiceTest, StatusFaultsApplyToTheirMethodOnly) {
    struct Case {
        const char* id;
        int head;
        int get;
        bool getBody;
    } cases[] = {{"HEADLESS", 404, 200, true}, {"BROKEN", 200, 500, false}, {"EMPTY", 200, 204, false}};
    auto cli = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::string path = std::string("/dld_maindl.php?CR=DEMO-1234&DID=") + c.id;
        auto head = cli->Head(path.c_str());
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, c.head);
        auto get = cli->Get(path.c_str());
        ASSERT_TRUE(get);
        EXPECT_EQ(get->status, c.get);
        EXPECT_EQ(get->body == *archive_, c.getBody);
        if (c.get == 204) {
            EXPECT_TRUE(get->body.empty());
        }
    }
}

// Both ways of ending a body early are covered: CUT announces a Content-Length it does not fulfil,
// CHUNKCUT stops within a chunked body. In both the client must report an error and still have
// received exactly the configured number of bytes.
TEST_F(DownloadServiceTest, CutBodyClosesTheConnectionEarly) {
    for (const char* path : {"/packages/CUT.qxp3", "/packages/CHUNKCUT.qxp3"}) {
        SCOPED_TRACE(path);
        auto head = client()->Head(path);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200);
        size_t received = 0;
        // Returning true keeps the transfer going. Returning false would cancel it and produce an
        // error of the client's own making.
        auto res = client()->Get(path, [&](const char*, size_t n) {
            received += n;
            return true;
        });
        EXPECT_FALSE(res) << "a short body is a transfer error";
        EXPECT_EQ(received, std::string(path).find("CHUNK") != std::string::npos ? 5000u : 1000u);
    }
}

// What a silent peer looks like to a client that waits at most `wait`: the
// connection stays open (no close, no reset) until the client gives up.
struct QuietReply {
    // Set from the response handler as soon as the headers are in, so it is known even when the
    // body never completes.
    int status = 0; // 0: no reply header came
    std::string body;
    // True only if httplib received the whole reply. On its own, false does not tell a closed
    // connection from a silent one; waited does.
    bool complete = false;
    std::chrono::milliseconds waited{};
};

// Collects the status and body while they arrive, because after a timeout the httplib result holds
// an error and no response. The body then contains exactly what came before the silence or the
// close.
QuietReply getWithin(int port, const std::string& path, const httplib::Headers& headers,
                     std::chrono::seconds wait) {
    httplib::Client cli("127.0.0.1", port);
    // The limit applies to each wait for data, not to the whole transfer. A peer that sends and
    // then falls silent is given up about `wait` after its last byte.
    cli.set_read_timeout(wait);
    QuietReply reply;
    const auto start = std::chrono::steady_clock::now();
    auto res = cli.Get(
        path, headers,
        [&](const httplib::Response& r) {
            reply.status = r.status;
            return true;
        },
        [&](const char* data, size_t n) {
            reply.body.append(data, n);
            return true;
        });
    reply.waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    reply.complete = static_cast<bool>(res);
    return reply;
}

// The stall counts bytes of the reply, not positions in the archive: with "bytes=1000-" and
// stall=3000 the client gets archive bytes 1000 to 3999. stall=0 sends the headers and no body at
// all.
TEST_F(DownloadServiceTest, StalledBodyFallsSilentAfterItsBytes) {
    struct Case {
        std::string path;
        httplib::Headers headers;
        int status;
        std::string body;
    } cases[] = {
        {"/packages/STALL.qxp3", {}, 200, archive_->substr(0, 3000)},
        {"/packages/STALL.qxp3", {{"Range", "bytes=1000-"}}, 206, archive_->substr(1000, 3000)},
        {"/packages/STALLNOW.qxp3", {}, 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.headers.empty() ? "" : " ranged"));
        const QuietReply reply = getWithin(service_->port(), c.path, c.headers, std::chrono::seconds(1));
        EXPECT_FALSE(reply.complete);
        EXPECT_EQ(reply.status, c.status) << "the headers come before the silence";
        EXPECT_TRUE(reply.body == c.body) << reply.body.size() << " bytes";
        // The client gives up after 1000 ms; 900 leaves room for timer inaccuracy. A connection
        // closed by the service would end the wait much sooner.
        EXPECT_GE(reply.waited, std::chrono::milliseconds(900)) << "closed instead of falling silent";
    }
}

// Status 0 means that not even the headers arrived, unlike a stalled body, whose status is known.
TEST_F(DownloadServiceTest, SilentRequestIsReadAndNeverAnswered) {
    const QuietReply silent =
        getWithin(service_->port(), "/dld_main.php?COM=2&EID=" + eid("QUIET"), {}, std::chrono::seconds(1));
    EXPECT_FALSE(silent.complete);
    EXPECT_EQ(silent.status, 0);
    EXPECT_GE(silent.waited, std::chrono::milliseconds(900)) << "closed instead of staying silent";
    // Only that request of that customer is silent.
    auto login = client()->Get(("/dld_main.php?COM=1&EID=" + eid("QUIET")).c_str());
    ASSERT_TRUE(login);
    EXPECT_EQ(login->body, "OK[N=Quinn][E=q@example.org]");
    auto descriptions = client()->Get(("/dld_main.php?COM=2&EID=" + eid()).c_str());
    ASSERT_TRUE(descriptions);
    EXPECT_EQ(descriptions->status, 200);
}

TEST_F(DownloadServiceTest, FaultyRequestsFailWithTheirStatusOrAreCut) {
    auto manifest = client()->Get(("/dld_main.php?COM=7&EID=" + eid("FAULTY")).c_str());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->status, 500);
    EXPECT_EQ(manifest->body, "Status 500 set for COM=7\n");

    // The whole reply's length is announced, ten bytes come, then the connection closes.
    auto whole = client()->Get(("/dld_main.php?COM=2&EID=" + eid()).c_str());
    ASSERT_TRUE(whole);
    const QuietReply cut =
        getWithin(service_->port(), "/dld_main.php?COM=2&EID=" + eid("FAULTY"), {}, std::chrono::seconds(5));
    EXPECT_FALSE(cut.complete);
    EXPECT_EQ(cut.status, 200);
    EXPECT_EQ(cut.body, whole->body.substr(0, 10));
    // The limit in getWithin is 5 seconds here, so ending in under 4 proves that the service
    // closed the connection and the client did not time out.
    EXPECT_LT(cut.waited, std::chrono::seconds(4)) << "fell silent instead of closing";

    // The customer's other requests are answered.
    auto login = client()->Get(("/dld_main.php?COM=1&EID=" + eid("FAULTY")).c_str());
    ASSERT_TRUE(login);
    EXPECT_EQ(login->body, "OK[N=Fay][E=f@example.org]");
}

// The length is unknown to the client in advance, but unlike with CHUNKCUT the body is properly
// ended and the result is a success.
TEST_F(DownloadServiceTest, ChunkedBodyHasNoContentLength) {
    auto res = client()->Get("/packages/CHUNKED.qxp3");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->has_header("Content-Length"));
    EXPECT_EQ(res->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_TRUE(res->body == *archive_);
}

// Unlike a cut, the announced length matches the 500 bytes sent, so the transfer itself succeeds
// and a client can only notice the short archive by other means.
TEST_F(DownloadServiceTest, SmallFaultServesAShortCompleteBody) {
    auto res = client()->Get("/packages/SMALL.qxp3");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Length"), "500");
    EXPECT_EQ(res->body, archive_->substr(0, 500));
}

TEST_F(DownloadServiceTest, RateLimitSpreadsTheBodyOverTime) {
    // 20,000 bytes at 40,000 bytes per second cannot arrive in under half a second.
    auto start = std::chrono::steady_clock::now();
    int pieces = 0;
    std::string body;
    auto res = client()->Get("/packages/SLOW.qxp3", [&](const char* data, size_t n) {
        body.append(data, n);
        ++pieces;
        return true;
    });
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(res);
    EXPECT_EQ(body, archive_->substr(0, 20000));
    // The calculated time is 500 ms; the 100 ms below it allow for timing tolerance.
    EXPECT_GE(elapsed, std::chrono::milliseconds(400));
    // Several pieces show that the body is spread out, not held back and then sent in one go.
    EXPECT_GE(pieces, 5);
}

TEST_F(DownloadServiceTest, RequestLogMasksTheKey) {
    auto cli = client();
    ASSERT_TRUE(cli->Get(("/dld_main.php?COM=1&EID=" + eid()).c_str()));
    ASSERT_TRUE(cli->Get("/dld_maindl.php?CR=DEMO-1234&DID=1MACAU"));
    // Names the service decodes before it reads them.
    ASSERT_TRUE(cli->Get(("/dld_main.php?COM=1&E%49D=" + eid()).c_str()));
    ASSERT_TRUE(cli->Get("/dld_maindl.php?%43R=DEMO-1234&DID=1MACAU"));
    ASSERT_TRUE(cli->Head("/dld_maindl.php?CR=DEMO-1234&DID=1MACAU"));
    std::string log;
    // Polls, because a log line may appear only after the client already has its reply. The return
    // value is not needed: on a timeout the checks below fail and print the last copy of the log.
    waitFor(
        std::chrono::seconds(1),
        [&] {
            log = service_->log();
            return log.find("HEAD /dld_maindl") != std::string::npos;
        },
        std::chrono::milliseconds(10));
    EXPECT_EQ(log.rfind("listening on 127.0.0.1:" + std::to_string(service_->port()) + "\n", 0), 0u);
    EXPECT_NE(log.find("GET /dld_main.php?COM=1&EID=" + settings::clientPrefix() + "*** 200 36\n"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("GET /dld_maindl.php?CR=***&DID=1MACAU 200 " + std::to_string(archive_->size()) + "\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("HEAD /dld_maindl.php?CR=***&DID=1MACAU 200 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /dld_main.php?COM=1&E%49D=" + settings::clientPrefix() + "*** 200 36\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("GET /dld_maindl.php?%43R=***&DID=1MACAU 200"), std::string::npos) << log;
    // Covers the whole log, including requests from tests that ran earlier and those that sent the
    // key without its prefix.
    EXPECT_EQ(log.find("DEMO-1234"), std::string::npos) << log;
}

// The digest belongs to the bytes actually served: for SMALL it is computed over the 500 bytes and
// not over the archive behind them, so a digest check accepts the short file.
TEST_F(DownloadServiceTest, ArchiveRepliesCarryValidatorsAndTheDigestOfWhatTheyServe) {
    struct Case {
        const char* path;
        std::string served;
    };
    const Case cases[] = {{"/packages/1MACAU.qxp3", *archive_},
                          {"/dld_maindl.php?CR=DEMO-1234&DID=1MACAU", *archive_},
                          {"/packages/SMALL.qxp3", archive_->substr(0, 500)}};
    auto cli = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Sha256 hash;
        hash.update(c.served.data(), c.served.size());
        const std::string digest = reprDigestValue(hash.finish());
        auto head = cli->Head(c.path);
        auto get = cli->Get(c.path);
        ASSERT_TRUE(head && get);
        // Pointers, because a Result can be moved but not copied into the list.
        for (const httplib::Result* reply : {&head, &get}) {
            EXPECT_EQ((*reply)->get_header_value("Accept-Ranges"), "bytes");
            EXPECT_EQ((*reply)->get_header_value("Repr-Digest"), digest);
            EXPECT_TRUE((*reply)->get_header_value("ETag").starts_with("\""));
            EXPECT_TRUE((*reply)->get_header_value("Last-Modified").ends_with(" GMT"));
        }
        EXPECT_EQ(head->get_header_value("ETag"), get->get_header_value("ETag"));
        EXPECT_TRUE(get->body == c.served);
    }
    // Both packages are built from the same archive but serve different bytes, so their tags must
    // differ.
    EXPECT_NE(client()->Head("/packages/1MACAU.qxp3")->get_header_value("ETag"),
              client()->Head("/packages/SMALL.qxp3")->get_header_value("ETag"));
}

TEST_F(DownloadServiceTest, RangesFollowTheRfcAndOnlyAWhollyUnsatisfiableSetIsRefused) {
    const std::string size = std::to_string(archive_->size());
    const std::string etag = client()->Head("/packages/1MACAU.qxp3")->get_header_value("ETag");
    // first and length describe the expected body as a slice of the archive. They stay 0 for the
    // 416 cases, whose body is not compared.
    struct Case {
        std::string range;
        std::string ifRange;
        int status;
        std::string contentRange; // empty: none
        std::size_t first = 0;    // of the body, in the archive
        std::size_t length = 0;
    };
    // The archive ends at byte 299999, so an end beyond it is clipped, "-10" means 299990 to
    // 299999, and a start at 300000 gives 416. In "999999999-, 5-6" one range can be met, which
    // makes a plain 206. The twenty-digit numbers do not fit 64 bits: as an end they are clipped,
    // as a start refused. Wrong syntax, a foreign unit, a reversed range or an If-Range tag that
    // does not match make the service ignore the header and send the whole archive with 200.
    const Case cases[] = {
        {"bytes=0-99", "", 206, "bytes 0-99/" + size, 0, 100},
        {"bytes=299990-", "", 206, "bytes 299990-299999/" + size, 299990, 10},
        {"bytes=100-999999", "", 206, "bytes 100-299999/" + size, 100, 299900},
        {"bytes=-10", "", 206, "bytes 299990-299999/" + size, 299990, 10},
        {"bytes=1000-", etag, 206, "bytes 1000-299999/" + size, 1000, 299000},
        {"bytes=1000-", "\"another\"", 200, "", 0, 300000},
        {"bytes=999999999-", "", 416, "bytes */" + size},
        {"bytes=300000-", "", 416, "bytes */" + size},
        {"bytes=300000-,999999999-", "", 416, "bytes */" + size},
        {"bytes=999999999-, 5-6", "", 206, "bytes 5-6/" + size, 5, 2},
        {"bytes=0-99999999999999999999", "", 206, "bytes 0-299999/" + size, 0, 300000},
        {"bytes=99999999999999999999-", "", 416, "bytes */" + size},
        {"BYTES=0-9", "", 206, "bytes 0-9/" + size, 0, 10},
        {"items=0-9", "", 200, "", 0, 300000},
        {"bytes=5-2", "", 200, "", 0, 300000},
        {"bytes=abc", "", 200, "", 0, 300000},
        {"bytes=0-1,x", "", 200, "", 0, 300000},
        {"bytes=", "", 200, "", 0, 300000},
    };
    auto cli = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range + " If-Range: " + c.ifRange);
        httplib::Headers headers{{"Range", c.range}};
        if (!c.ifRange.empty())
            headers.emplace("If-Range", c.ifRange);
        auto res = cli->Get("/packages/1MACAU.qxp3", headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
        if (c.status == 416)
            continue;
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.length));
        EXPECT_TRUE(res->body == archive_->substr(c.first, c.length));
    }
}

// The parts of a multipart/byteranges body: Content-Range value -> bytes.
std::vector<std::pair<std::string, std::string>> byteranges(const std::string& body,
                                                            const std::string& type) {
    // 9 is the length of "boundary=". Everything after it is taken, so the boundary must be the
    // last parameter and unquoted.
    const std::string boundary = "--" + type.substr(type.find("boundary=") + 9);
    std::vector<std::pair<std::string, std::string>> parts;
    std::size_t at = body.find(boundary);
    // Two dashes directly after the boundary mark the closing delimiter and end the loop.
    while (at != std::string::npos && body.compare(at + boundary.size(), 2, "--") != 0) {
        // Skips the boundary and the line break after it, to the first header of the part.
        const std::size_t head = at + boundary.size() + 2;
        const std::size_t end = body.find("\r\n\r\n", head);
        const std::string lines = body.substr(head, end - head);
        const std::size_t field = lines.find("Content-Range: ");
        // 15 is the length of "Content-Range: ". If this is the part's last header, no line break
        // follows in `lines`; the count then becomes huge and substr stops at the end of the
        // string, which is the wanted result.
        const std::string range = lines.substr(field + 15, lines.find("\r\n", field) - field - 15);
        // The line break before a boundary belongs to the delimiter and not to the data, so it is
        // searched for together with the boundary and left out of the part.
        const std::size_t next = body.find("\r\n" + boundary, end + 4);
        parts.emplace_back(range, body.substr(end + 4, next - end - 4));
        // Steps over that line break, so that `at` again points at the boundary as in the first
        // round.
        at = next == std::string::npos ? next : next + 2;
    }
    return parts;
}

TEST_F(DownloadServiceTest, SeveralRangesComeAsMultipartByterangesUnlessAFaultSaysOtherwise) {
    const std::string size = std::to_string(archive_->size());
    auto cli = client();
    auto res = cli->Get("/packages/1MACAU.qxp3", {{"Range", "bytes=0-9,100-199,-5"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    // With several ranges each part has its own Content-Range, and the reply itself must have
    // none.
    EXPECT_FALSE(res->has_header("Content-Range"));
    const std::string type = res->get_header_value("Content-Type");
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    const auto parts = byteranges(res->body, type);
    // Shows only the start of the body on failure. The size must be right before the parts are
    // indexed below.
    ASSERT_EQ(parts.size(), 3u) << res->body.substr(0, 400);
    EXPECT_EQ(parts[0], std::make_pair("bytes 0-9/" + size, archive_->substr(0, 10)));
    EXPECT_EQ(parts[1], std::make_pair("bytes 100-199/" + size, archive_->substr(100, 100)));
    EXPECT_EQ(parts[2], std::make_pair("bytes 299995-299999/" + size, archive_->substr(299995)));
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));

    // Two ways a server may deviate from a multipart answer: ranges=single sends only the first
    // range as an ordinary 206, ranges=whole sends the full archive with 200.
    auto first = cli->Get("/packages/FIRSTRANGE.qxp3", {{"Range", "bytes=0-9,100-199"}});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 206);
    EXPECT_EQ(first->get_header_value("Content-Range"), "bytes 0-9/" + size);
    EXPECT_EQ(first->body, archive_->substr(0, 10));
    auto whole = cli->Get("/packages/WHOLERANGE.qxp3", {{"Range", "bytes=0-9,100-199"}});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_TRUE(whole->body == *archive_);
    // One range is still answered as one range under both faults.
    for (const char* id : {"FIRSTRANGE", "WHOLERANGE"}) {
        auto one = cli->Get((std::string("/packages/") + id + ".qxp3").c_str(), {{"Range", "bytes=100-199"}});
        ASSERT_TRUE(one);
        EXPECT_EQ(one->status, 206) << id;
        EXPECT_EQ(one->body, archive_->substr(100, 100)) << id;
    }
    // Another file's bytes under the digest and tag of the package's own archive.
    auto other = cli->Get("/packages/OTHERFILE.qxp3");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body, archive_->substr(0, 1000));
    EXPECT_EQ(other->get_header_value("Repr-Digest"),
              cli->Head("/packages/1MACAU.qxp3")->get_header_value("Repr-Digest"));
    auto otherPart = cli->Get("/packages/OTHERFILE.qxp3", {{"Range", "bytes=990-"}});
    ASSERT_TRUE(otherPart);
    // The total after the slash is the size of the file actually served, 1000, although the digest
    // still describes the 300,000-byte archive.
    EXPECT_EQ(otherPart->get_header_value("Content-Range"), "bytes 990-999/1000");
}

// NORANGE says openly that it takes no ranges, while IGNORERANGE announces them and then sends the
// whole archive with 200. A client therefore has to go by the status and not by Accept-Ranges.
TEST_F(DownloadServiceTest, DigestAndRangeFaultsChangeOnlyWhatTheyName) {
    Sha256 hash;
    hash.update(archive_->data(), archive_->size());
    const std::string digest = reprDigestValue(hash.finish());
    struct Case {
        const char* id;
        std::string acceptRanges;
        int rangeStatus; // to "Range: bytes=100-"
        bool hasDigest;
        bool rightDigest;
    };
    const Case cases[] = {
        {"1MACAU", "bytes", 206, true, true},       {"NODIGEST", "bytes", 206, false, false},
        {"WRONGDIGEST", "bytes", 206, true, false}, {"BADDIGEST", "bytes", 206, true, false},
        {"NORANGE", "none", 200, true, true},       {"IGNORERANGE", "bytes", 200, true, true},
    };
    auto cli = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string path = std::string("/packages/") + c.id + ".qxp3";
        auto head = cli->Head(path.c_str());
        ASSERT_TRUE(head);
        EXPECT_EQ(head->get_header_value("Accept-Ranges"), c.acceptRanges);
        EXPECT_EQ(head->has_header("Repr-Digest"), c.hasDigest);
        // A missing header reads as an empty string, which never equals the digest, so NODIGEST
        // also counts as not right.
        EXPECT_EQ(head->get_header_value("Repr-Digest") == digest, c.rightDigest);
        auto ranged = cli->Get(path.c_str(), {{"Range", "bytes=100-"}});
        ASSERT_TRUE(ranged);
        EXPECT_EQ(ranged->status, c.rangeStatus);
        EXPECT_TRUE(ranged->body == archive_->substr(c.rangeStatus == 206 ? 100 : 0));
    }
    // Separates the two digest faults: BADDIGEST cannot be parsed, while WRONGDIGEST is a
    // well-formed SHA-256 value that does not match the archive.
    EXPECT_EQ(parseReprDigest(cli->Head("/packages/BADDIGEST.qxp3")->get_header_value("Repr-Digest")).kind,
              ReprDigest::Kind::Malformed);
    EXPECT_EQ(parseReprDigest(cli->Head("/packages/WRONGDIGEST.qxp3")->get_header_value("Repr-Digest")).kind,
              ReprDigest::Kind::Sha256);
}

// SHORTPART sends at most 1000 bytes and adjusts Content-Range to match: 100000-100999 instead of
// up to 299999. From 299500 only 500 bytes remain, so nothing changes. LONGPART keeps the correct
// Content-Range but sends 7 bytes more, which Content-Length includes: "0-9" yields 17 archive
// bytes, and past the end of the archive the extra bytes are zeros.
TEST_F(DownloadServiceTest, PartFaultsShortenOrLengthenOnlyA206) {
    const std::string size = std::to_string(archive_->size());
    struct Case {
        const char* id;
        const char* range;
        std::string contentRange;
        std::string body;
    };
    const Case cases[] = {
        {"SHORTPART", "bytes=100000-", "bytes 100000-100999/" + size, archive_->substr(100000, 1000)},
        {"SHORTPART", "bytes=299500-", "bytes 299500-299999/" + size, archive_->substr(299500)},
        {"LONGPART", "bytes=100000-", "bytes 100000-299999/" + size,
         archive_->substr(100000) + std::string(7, '\0')},
        {"LONGPART", "bytes=0-9", "bytes 0-9/" + size, archive_->substr(0, 17)},
    };
    auto cli = client();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.range);
        const std::string path = std::string("/packages/") + c.id + ".qxp3";
        auto res = cli->Get(path.c_str(), {{"Range", c.range}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 206);
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.body.size()));
        EXPECT_TRUE(res->body == c.body);
        // The whole archive is served as it is.
        auto whole = cli->Get(path.c_str());
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->status, 200);
        EXPECT_TRUE(whole->body == *archive_);
    }
}

// Position 1000 is counted in the archive, not in the reply, so the range 990-1009 has the changed
// byte at its offset 10. The digest stays that of the intact archive, which is what lets a client
// detect the damage.
TEST_F(DownloadServiceTest, CorruptFaultFlipsOneByteOfEveryBodyThatHoldsIt) {
    std::string expected = *archive_;
    expected[1000] = static_cast<char>(expected[1000] ^ 0x01);
    auto cli = client();
    auto whole = cli->Get("/packages/CORRUPT.qxp3");
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->body == expected);
    auto part = cli->Get("/packages/CORRUPT.qxp3", {{"Range", "bytes=990-1009"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->body, expected.substr(990, 20));
    EXPECT_EQ(cli->Head("/packages/CORRUPT.qxp3")->get_header_value("Repr-Digest"),
              cli->Head("/packages/1MACAU.qxp3")->get_header_value("Repr-Digest"));
}

// The cut is counted from the first byte of the reply: starting at 100000, another 1000 bytes
// still arrive. A client that resumes after each cut therefore makes progress.
TEST_F(DownloadServiceTest, CutCountsTheBytesOfEachReply) {
    std::string body;
    auto res =
        client()->Get("/packages/CUT.qxp3", {{"Range", "bytes=100000-"}}, [&](const char* data, size_t n) {
            body.append(data, n);
            return true;
        });
    EXPECT_FALSE(res) << "a short body is a transfer error";
    EXPECT_TRUE(body == archive_->substr(100000, 1000));
}

TEST(DownloadServiceStartTest, MalformedCatalogueStopsTheStartWithFileAndLine) {
    TempDir dir;
    CatalogueBuilder(dir.path()).customer({"K", "n", "e", {}, {}}).write();
    writeFileAtomic(dir.sub("packages.txt"), "# header\nA|n|1|s|archive:nowhere.qxp3|\n");
    try {
        ReferenceService service(dir.path());
        // Reached only if the constructor did not throw.
        FAIL() << "started with a broken catalogue";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("packages.txt:2: file \"nowhere.qxp3\" not found"),
                  std::string::npos)
            << e.what();
    }
}

TEST(DownloadServiceStartTest, PacksSourceFoldersAndStopsCleanlyOnSignal) {
    TempDir dir;
    CatalogueBuilder(dir.path()).customer({"K", "n", "e", {"SRC"}, {}}).write();
    makeDirs(dir.sub("src/Contents/MacOS"));
    writeFileAtomic(dir.sub("src/Contents/MacOS/Korvane"), "binary");
    writeFileAtomic(dir.sub("src/README.txt"), "hello");
    // The folder is named relative to the catalogue. Paths in the packed archive start below src,
    // as the expected list shows.
    writeFileAtomic(dir.sub("packages.txt"), "SRC|Source|1|s|folder:src|\n");
    ReferenceService service(dir.path());
    httplib::Client cli("127.0.0.1", service.port());
    auto res = cli.Get("/packages/SRC.qxp3");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, buildArchive({{"Contents/MacOS/Korvane", "binary"}, {"README.txt", "hello"}}));
    // The stop must come before the log check, because the "stopped" line is written only when the
    // service ends.
    EXPECT_EQ(service.stop(), 0);
    EXPECT_NE(service.log().find("\nstopped\n"), std::string::npos);
}

// At 1000 bytes per second the 1,000,000 bytes would take about 1000 seconds, so the transfer is
// certainly still running when the stop comes.
TEST(DownloadServiceStartTest, StopEndsARunningSlowTransfer) {
    TempDir dir;
    CatalogueBuilder(dir.path())
        .package({"SLOW", "s", "1", "s", {}, patterned(1000000), "rate=1000"})
        .write();
    ReferenceService service(dir.path());
    // Written by the reader thread and read by the test thread, hence atomic. The reader holds a
    // reference to it, so it must outlive that thread.
    std::atomic<std::size_t> received{0};
    std::thread reader([port = service.port(), &received] {
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(20, 0);
        auto res = cli.Get("/packages/SLOW.qxp3", [&](const char*, std::size_t n) {
            received += n;
            return true;
        });
        EXPECT_FALSE(res && received.load() == 1000000u);
    });
    // The stop must meet a transfer under way, not one yet to start.
    EXPECT_TRUE(waitFor(
        std::chrono::seconds(10), [&] { return received.load() > 0; }, std::chrono::milliseconds(5)))
        << "the transfer did not start within 10 s";
    EXPECT_EQ(service.stop(), 0) << "a running transfer must not hold up the stop";
    EXPECT_LT(received.load(), 1000000u);
    // Joined after the stop, which ends the transfer the reader is waiting on. Joining first would
    // wait for the slow download.
    reader.join();
}

} // namespace
} // namespace km::test
