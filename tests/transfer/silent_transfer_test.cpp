// A service that falls silent in the middle of a download, or never answers a
// text request: Cancel and the stop flag end the transfer at once, and without
// them it ends by itself after the stall time, as a transfer error.
#include "install_run_fixture.h"
#include "local/settings.h"
#include "transfer/http_client.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace km {
namespace {

using test::InstallRunTest;
using test::waitFor;
using namespace std::chrono_literals;

// 40000 bytes arrive (one full piece and a part), then nothing.
constexpr std::int64_t kBeforeSilence = 40000;
const std::string kSilence = "stall=" + std::to_string(kBeforeSilence);

// The most bytes that any open loopback connection to `port` holds unread on
// this side (the client's); -1 when there is none.
long mostUnreadFrom(int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line); // the heading
    long most = -1;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues; // queues: "tx:rx", in hex
        const std::size_t colon = remote.find(':');
        if (state != "01" || colon == std::string::npos ||
            std::stoi(remote.substr(colon + 1), nullptr, 16) != port)
            continue;
        most = std::max(most, std::stol(queues.substr(queues.find(':') + 1), nullptr, 16));
    }
    return most;
}

std::int64_t sizeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

class SilentTransferTest : public InstallRunTest {
protected:
    void TearDown() override {
        HttpClient::setStallTimeForTests(0ms);
        InstallRunTest::TearDown();
    }

    // Starts the run and waits until the service has sent all it will send
    // of the first entry and fallen silent, and the client has read it all.
    void startIntoTheSilence() {
        startRun();
        const std::string silent = "silent after " + std::to_string(kBeforeSilence) + " bytes\n";
        ASSERT_TRUE(waitFor(
            20s, [&] { return service_->log().find(silent) != std::string::npos; }, 1ms))
            << service_->log();
        ASSERT_TRUE(waitFor(
            20s, [&] { return mostUnreadFrom(service_->port()) == 0; }, 1ms))
            << mostUnreadFrom(service_->port()) << " bytes not read by the client";
    }

    // How long the run takes to end from now.
    std::chrono::milliseconds untilTheRunEnds() {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitFor(
            60s, [&] { return thread_->dldCommand.load() == kCommandRunFinished; }, 1ms));
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     start);
    }

    // The quiet entry failed with `message`, and what arrived is kept for resuming.
    void expectFailedWithThePartKept(const std::string& message) {
        EXPECT_EQ(entry(0).dState.load(), kFailed);
        EXPECT_EQ(thread_->Errors.get(), "\r\nERROR: " + message + " @ Downloading URL");
        EXPECT_NE(logText().find("ERROR: " + message + " @ Downloading URL\n"), std::string::npos);
        EXPECT_EQ(sizeOf(partialPath("1QUIET")), kBeforeSilence);
        EXPECT_FALSE(fileExists(archivePath("1QUIET")));
        EXPECT_EQ(recorded("1QUIET"), "");
    }
};

TEST_F(SilentTransferTest, CancelDuringASilentDownloadEndsTheRunAtOnce) {
    serve({test::package("1QUIET", "1.0", 200000, kSilence), test::package("1NEXT", "1.0")});
    fill(0, "1QUIET", packageUrl("1QUIET"), "1.0");
    fill(1, "1NEXT", packageUrl("1NEXT"), "1.0");
    startIntoTheSilence();

    thread_->dldCancel = true;
    const auto took = untilTheRunEnds();
    // The stall time is 30 s here: only the cancel request ends the run this soon.
    EXPECT_LT(took, 2s) << "measured " << took.count() << " ms";
    expectFailedWithThePartKept("Connection closed");
    EXPECT_EQ(entry(1).dState.load(), kPending) << "the run stops before the next entry";
}

TEST_F(SilentTransferTest, TheStopFlagEndsTheThreadDuringASilentDownload) {
    serve({test::package("1QUIET", "1.0", 200000, kSilence)});
    fill(0, "1QUIET", packageUrl("1QUIET"), "1.0");
    startIntoTheSilence();
    // What the window's close and the command line's end do.
    thread_->ServiceStop = true;
    thread_->dldCancel = true;
    EXPECT_TRUE(thread_->waitForEnd(2s)) << "the thread still waits for the silent service";
}

TEST_F(SilentTransferTest, ASilentDownloadFailsByItselfAndTheNextEntryInstalls) {
    HttpClient::setStallTimeForTests(1s);
    serve({test::package("1QUIET", "1.0", 200000, kSilence), test::package("1NEXT", "1.0")});
    fill(0, "1QUIET", packageUrl("1QUIET"), "1.0");
    fill(1, "1NEXT", packageUrl("1NEXT"), "1.0");
    startRun();
    const auto took = untilTheRunEnds();
    EXPECT_GE(took, 1s);
    expectFailedWithThePartKept("No data received for 1 second");
    expectInstalledAsServed(1, "1NEXT");
    EXPECT_EQ(recorded("1NEXT"), "1.0");
}

TEST_F(SilentTransferTest, ATextFetchThatIsNeverAnsweredGivesAnErrorText) {
    HttpClient::setStallTimeForTests(1s);
    test::TestCustomer quiet{"QUIET-1", "Quinn", "q@example.org", {}, {}, {2}};
    const std::string catalogue = test::CatalogueBuilder(catalogue_.path()).customer(quiet).write();
    service_ = std::make_unique<test::ReferenceService>(catalogue);
    const std::string url =
        service_->baseUrl() + "dld_main.php?COM=2&EID=" + settings::clientPrefix() + "QUIET-1";
    EXPECT_EQ(thread_->WaitForTextFetch(url), "ERROR: No data received for 1 second");
}

} // namespace
} // namespace km
