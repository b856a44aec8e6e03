// The reference download service under clients that misbehave: slow heads
// are cut at their deadline while well-formed requests are still answered,
// and heads beyond the size and line limits are refused.
#include "tests/support/reference_service.h"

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
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }

    // False once the service has stopped taking bytes.
    bool send(const std::string& bytes) {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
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
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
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
        while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0)
            reply_.append(buffer, static_cast<size_t>(n));
        return reply_;
    }

    const std::string& reply() const { return reply_; }

private:
    int fd_;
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

} // namespace
} // namespace km::test
