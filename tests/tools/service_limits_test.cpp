// The reference download service under clients that misbehave: slow heads
// are cut at their deadline while well-formed requests are still answered,
// heads beyond the size and line limits are refused, the request forms HTTP
// allows are served, and the key stays out of the request log however the
// parameter is written.
#include "local/settings.h"
#include "local/unique_fd.h"
#include "testkit/reference_service.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace km::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A raw loopback connection, to send what an HTTP client library would not.
class RawConnection {
public:
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        timeval timeout{5, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    bool connected() const { return connected_; }

    // False once the service has stopped taking bytes.
    bool send(const std::string& bytes) {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads what has arrived without waiting; true once the service has
    // closed the connection (end of stream or reset).
    bool closedByService() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                reply_.append(buffer, static_cast<size_t>(n));
                continue;
            }
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

    // Reads until the service closes the connection (at most 5 s per read).
    std::string readToEnd() {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd_.get(), buffer, sizeof buffer, 0)) > 0)
            reply_.append(buffer, static_cast<size_t>(n));
        return reply_;
    }

    const std::string& reply() const { return reply_; }

private:
    UniqueFd fd_;
    bool connected_ = false;
    std::string reply_;
};

// Polls until the service has closed every one of `connections`.
bool waitUntilClosed(std::vector<std::unique_ptr<RawConnection>>& connections, Clock::duration timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        bool all = true;
        for (auto& c : connections)
            all = c->closedByService() && all;
        if (all || Clock::now() > end)
            return all;
        std::this_thread::sleep_for(100ms);
    }
}

std::string healthRequest() {
    return "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

class ServiceLimitsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        CatalogueBuilder b(dir_->sub("cat"));
        b.customer({"K", "n", "e", {}, {}});
        service_ = new ReferenceService(b.write());
    }
    static void TearDownTestSuite() {
        delete service_;
        delete dir_;
    }

    // One well-formed request: its reply and how long it took.
    static std::pair<std::string, Clock::duration> askHealth() {
        const auto start = Clock::now();
        RawConnection c(service_->port());
        c.send(healthRequest());
        std::string reply = c.readToEnd();
        return {reply, Clock::now() - start};
    }

    static inline TempDir* dir_ = nullptr;
    static inline ReferenceService* service_ = nullptr;
};

TEST_F(ServiceLimitsTest, SlowClientsDoNotHoldUpOthersAndAreCutAtTheHeadDeadline) {
    constexpr int kSlowClients = 100; // more than there are workers
    const auto start = Clock::now();
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < kSlowClients; ++i) {
        slow.push_back(std::make_unique<RawConnection>(service_->port()));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    // One header line per client every 250 ms: each read is quick, only the
    // head as a whole is late.
    int healthChecks = 0;
    std::vector<bool> closed(kSlowClients, false);
    int open = kSlowClients;
    while (open > 0 && Clock::now() - start < 15s) {
        for (int i = 0; i < kSlowClients; ++i) {
            if (closed[static_cast<size_t>(i)])
                continue;
            auto& c = *slow[static_cast<size_t>(i)];
            if (!c.send("X-Slow: 1\r\n") || c.closedByService()) {
                closed[static_cast<size_t>(i)] = true;
                --open;
                EXPECT_EQ(c.reply().find(" 200 "), std::string::npos) << "a late head was answered";
                EXPECT_GT(Clock::now() - start, 3s) << "cut long before its deadline";
            }
        }
        if (healthChecks < 5) {
            const auto [reply, took] = askHealth();
            EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
            EXPECT_LT(took, 1s) << "a well-formed request waited behind the slow ones";
            ++healthChecks;
        }
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(healthChecks, 5);
    EXPECT_EQ(open, 0) << "slow heads still open after 15 s";
}

TEST_F(ServiceLimitsTest, IdleConnectionsDoNotHoldUpOthers) {
    // Far more than there are workers, each silent after connecting.
    constexpr int kIdleClients = 300;
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < kIdleClients; ++i) {
        idle.push_back(std::make_unique<RawConnection>(service_->port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    for (int i = 0; i < 3; ++i) {
        const auto [reply, took] = askHealth();
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
        EXPECT_LT(took, 1s) << "a well-formed request waited behind idle connections";
    }
    // The service closes them after its keep-alive time.
    EXPECT_TRUE(waitUntilClosed(idle, 10s)) << "idle connections still open after 10 s";
}

struct HeadCase {
    std::string name;
    int lines;      // header lines after the request line
    int lineLength; // bytes of each, line break included
    bool answered;
};

void PrintTo(const HeadCase& c, std::ostream* out) {
    *out << c.name;
}

class ServiceHeadLimitTest : public ServiceLimitsTest, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(ServiceHeadLimitTest, RefusesHeadsBeyondTheLimits) {
    const HeadCase& c = GetParam();
    std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (int i = 0; i < c.lines; ++i) {
        std::string line = "X-" + std::to_string(i) + ": ";
        line.append(static_cast<size_t>(std::max(0, c.lineLength - static_cast<int>(line.size()) - 2)), 'v');
        head += line + "\r\n";
    }
    head += "\r\n";
    RawConnection connection(service_->port());
    ASSERT_TRUE(connection.connected());
    connection.send(head); // may stop early: the service closes a refused head
    const std::string reply = connection.readToEnd();
    if (c.answered) {
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    } else {
        EXPECT_EQ(reply.find(" 200 "), std::string::npos) << reply.substr(0, 200);
        EXPECT_TRUE(connection.closedByService()) << "the connection stays open";
    }
    // Whatever came before, the service still answers.
    EXPECT_EQ(askHealth().first.rfind("HTTP/1.1 200", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Heads, ServiceHeadLimitTest,
                         ::testing::Values(HeadCase{"NinetyShortLines", 90, 20, true},
                                           HeadCase{"TwentyLinesOf1500Bytes", 20, 1500, true},
                                           HeadCase{"OneHundredFiftyLines", 150, 20, false},
                                           HeadCase{"ThousandsOfLines", 200000, 12, false},
                                           HeadCase{"FortyLinesOf1000Bytes", 40, 1000, false},
                                           HeadCase{"OneLineOf20000Bytes", 1, 20000, false}),
                         [](const auto& test) { return test.param.name; });

struct RequestFormCase {
    std::string name;
    std::string request;
    std::string statusLine; // the start of the one reply
    std::string body;       // what the reply ends with
};

void PrintTo(const RequestFormCase& c, std::ostream* out) {
    *out << c.name;
}

class ServiceRequestFormTest : public ServiceLimitsTest,
                               public ::testing::WithParamInterface<RequestFormCase> {};

// Each request is answered once, at once (a hang would end at the 5 s head
// deadline with no reply), and the service then ends the connection. No body
// bytes are sent: a close with unread bytes could reset the reply away.
TEST_P(ServiceRequestFormTest, AnswersOnceAndAtOnce) {
    const RequestFormCase& c = GetParam();
    RawConnection connection(service_->port());
    ASSERT_TRUE(connection.connected());
    const auto start = Clock::now();
    connection.send(c.request);
    const std::string reply = connection.readToEnd();
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(reply.rfind(c.statusLine, 0), 0u) << reply;
    EXPECT_TRUE(reply.ends_with(c.body)) << reply;
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "answered twice: " << reply;
}

std::string customerRequest(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ServiceRequestFormTest,
    ::testing::Values(
        RequestFormCase{"BareLineFeeds", "GET /health HTTP/1.1\nHost: 127.0.0.1\nConnection: close\n\n",
                        "HTTP/1.1 200", "OK"},
        RequestFormCase{"MixedLineEnds", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\nConnection: close\r\n\n",
                        "HTTP/1.1 200", "OK"},
        RequestFormCase{"TwoDifferentContentLengths",
                        "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                        "Content-Length: 5\r\n\r\n",
                        "HTTP/1.1 400", "Conflicting Content-Length headers\n"},
        RequestFormCase{"ContentLengthListThatDiffers",
                        "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0, 6\r\n\r\n",
                        "HTTP/1.1 400", "Conflicting Content-Length headers\n"},
        RequestFormCase{"TwoEqualContentLengths",
                        "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                        "Content-Length: 0\r\nConnection: close\r\n\r\n",
                        "HTTP/1.1 200", "OK"},
        RequestFormCase{"AbsoluteFormTarget", customerRequest("http://127.0.0.1/health"), "HTTP/1.1 200",
                        "OK"},
        RequestFormCase{"AbsoluteFormWithQuery",
                        customerRequest("HTTP://service.test:80/dld_main.php?COM=1&EID=" +
                                        settings::clientPrefix() + "K"),
                        "HTTP/1.1 200", "OK[N=n][E=e]"},
        RequestFormCase{"AbsoluteFormWithoutPath", customerRequest("http://127.0.0.1"), "HTTP/1.1 404",
                        "Error 404\n"}),
    [](const auto& test) { return test.param.name; });

TEST_F(ServiceLimitsTest, TheKeyIsMaskedInTheLogHoweverTheParameterIsWritten) {
    const std::string key = "SECRET-7731";
    const std::string eid = settings::clientPrefix() + key;
    const std::vector<std::string> targets = {
        "/dld_main.php?COM=1&eid=" + eid,
        "/dld_main.php?COM=1;EID=" + eid,
        "/dld_main.php?COM=1;eId=" + eid,
        "/dld_main.php?COM=1%3bEID=" + eid,
        "/dld_maindl.php?DID=0SD;cr=" + key,
        "/dld_maindl.php?DID=0SD&Cr=" + key + "&X=1",
        "http://127.0.0.1/dld_main.php?COM=1;EID=" + eid,
    };
    for (const std::string& target : targets) {
        RawConnection connection(service_->port());
        ASSERT_TRUE(connection.connected());
        connection.send(customerRequest(target));
        EXPECT_EQ(connection.readToEnd().rfind("HTTP/1.1 ", 0), 0u) << target;
    }
    // Each request's line is logged once its reply has gone out.
    std::string log;
    const auto end = Clock::now() + 5s;
    while (log.find("http://127.0.0.1/dld_main.php?COM=1;EID=") == std::string::npos && Clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        log = service_->log();
    }
    EXPECT_NE(log.find("GET /dld_main.php?COM=1;EID=" + settings::clientPrefix() + "*** "), std::string::npos)
        << log;
    EXPECT_NE(log.find("GET /dld_maindl.php?DID=0SD;cr=*** "), std::string::npos) << log;
    EXPECT_NE(log.find("GET http://127.0.0.1/dld_main.php?COM=1;EID="), std::string::npos) << log;
    EXPECT_EQ(log.find(key), std::string::npos) << log;
}

} // namespace
} // namespace km::test
