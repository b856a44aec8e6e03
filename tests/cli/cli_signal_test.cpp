// Ctrl+C and other signals during a run: the run is cancelled as the
// window's Cancel does and ends with its end event.
#include "testkit/closed_port.h"
#include "tests/cli/cli_test_helpers.h"

#include "local/file_io.h"
#include "local/ini_file.h"
#include "local/instance_lock.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace km::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(CliCommandsTest, CtrlCDuringASilentDownloadExits130AtOnce) {
    // The service sends the headers and 40000 bytes, then nothing; the stall
    // time is 30 s, so only the interrupt can end the run this soon; the bound
    // is a third of that, wide enough for a loaded machine.
    useCatalogue({{"1KORVAU", "stall=40000"}});
    auto process = start({"install", "--all", "--json"}, kWithKey);
    ASSERT_TRUE(
        waitFor(30s, [&] { return serviceLog().find("silent after 40000 bytes\n") != std::string::npos; }))
        << process->out() << process->err() << serviceLog();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(process->pid(), SIGINT), 0);
    EXPECT_EQ(process->wait(10s), 130) << process->out() << process->err();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took, 10s) << "measured " << took.count() << " ms";
    const std::vector<nlohmann::json> events = jsonLines(process->out());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "end");
    EXPECT_EQ(events.back()["cancelled"], true);
}

struct SignalCase {
    const char* name;
    int signal;
    int exitCode;
    bool json;
};

// The command line cut by `c.signal` while 1KORVAU downloads, with the
// package before it installed and the one after it not reached.
class CutRun {
public:
    explicit CutRun(const SignalCase& c) : case_(c) {
        // 1 MB at 100 kB/s: ten seconds, long enough to be cut.
        user_.useCatalogue({{"1KORVAU", "rate=100000"}});
        user_.writeRecord({{"OTHER", "7.0"}});
        std::vector<std::string> args{"install", "--all"};
        if (c.json)
            args.push_back("--json");
        // Text on a terminal: the case where the support text would show.
        process_ = user_.start(args, kWithKey, !c.json);
    }

    bool downloading() const {
        const std::string out = process_->out();
        return case_.json ? hasEvent(out, "progress", "1KORVAU", true)
                          : hasProgressLine(out, "\r  1KORVAU: ", "\x1b[K");
    }

    void check() {
        SCOPED_TRACE(case_.name);
        ASSERT_EQ(::kill(process_->pid(), case_.signal), 0);
        EXPECT_EQ(process_->wait(20s), case_.exitCode) << process_->out() << process_->err();
        const std::string out = process_->out();
        if (case_.json) {
            EXPECT_EQ(process_->err(), "");
            const std::vector<nlohmann::json> events = jsonLines(out);
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back()["event"], "end");
            EXPECT_EQ(events.back()["cancelled"], true);
            EXPECT_EQ(events.back()["exit_code"], case_.exitCode);
            EXPECT_EQ(events.back()["failed"], 0);
            std::map<std::string, std::string> finished;
            for (const nlohmann::json& event : events) {
                if (event["event"] == "finished")
                    finished[event["id"]] = event["state"];
                EXPECT_NE(event["event"], "error") << event.dump();
            }
            EXPECT_EQ(finished["0SD"], "completed");
            EXPECT_EQ(finished["1KORVAU"], "cancelled"); // the user's own cancel, not a failure
            EXPECT_EQ(finished["2KORVST"], "not-run");
        } else {
            EXPECT_THAT(out, HasSubstr("  1KORVAU: cancelled"));
            EXPECT_THAT(out, HasSubstr("  2KORVST: not-run"));
            EXPECT_EQ(process_->err(), ""); // no errors box, no support text
        }

        // The record is whole: the earlier entry and the one installed before the cancel.
        const std::string bytes = readWholeFile(user_.recordPath());
        EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF"));
        IniFile record(user_.recordPath());
        EXPECT_EQ(record.readString("Packages", "OTHER"), "7.0");
        EXPECT_EQ(record.readString("Packages", "0SD"), "1.0.0");
        EXPECT_FALSE(record.hasKey("Packages", "1KORVAU"));
        // What arrived is kept for resuming, never under the archive's own name.
        EXPECT_FALSE(fileExists(user_.stagingFolder() + "/1KORVAU.qxp3"));
        EXPECT_TRUE(fileExists(user_.stagingFolder() + "/1KORVAU.qxp3.partial"));
        // The activity log still tells what cut the transfer.
        EXPECT_THAT(readWholeFile(user_.logPath()), HasSubstr("ERROR: "));
    }

private:
    SignalCase case_;
    CliUser user_;
    std::unique_ptr<CliProcess> process_;
};

// Ctrl+C, SIGTERM and SIGHUP cancel the run like the window's Cancel; the
// cut download is cancelled, not failed. The runs go side by side.
TEST(CliSignalTest, ASignalDuringADownloadCancelsTheRunAndEndsWithTheEndEvent) {
    const std::vector<SignalCase> cases = {
        {"Ctrl+C, JSON", SIGINT, 130, true},
        {"Ctrl+C on a terminal", SIGINT, 130, false},
        {"SIGTERM", SIGTERM, 143, true},
        {"SIGHUP", SIGHUP, 129, true},
    };
    std::vector<std::unique_ptr<CutRun>> runs;
    for (const SignalCase& c : cases)
        runs.push_back(std::make_unique<CutRun>(c));
    for (std::size_t i = 0; i < runs.size(); ++i)
        ASSERT_TRUE(waitFor(40s, [&] { return runs[i]->downloading(); })) << cases[i].name;
    for (auto& run : runs)
        run->check();
}

// Ctrl+C while an availability check waits for its reply: the check is cut,
// and the package is cancelled, not failed, although its error line carries
// the client's reason on a line of its own.
TEST(CliSignalTest, CtrlCDuringAnUnansweredCheckCancelsThatPackage) {
    SilentPort silent;
    CliUser user;
    // Direct packages are fetched from the package base URL: the silent port.
    user.customerReply(3, silent.url("/"));
    auto process = user.start({"install", "--all", "--json"}, kWithKey);
    ASSERT_TRUE(silent.awaitClient(30000ms)) << process->out() << process->err();
    ASSERT_EQ(::kill(process->pid(), SIGINT), 0);
    ASSERT_EQ(process->wait(20s), 130) << process->out() << process->err();
    std::map<std::string, std::string> finished;
    for (const nlohmann::json& event : jsonLines(process->out())) {
        if (event["event"] == "finished")
            finished[event["id"]] = event["state"];
        EXPECT_NE(event["event"], "error") << event.dump();
    }
    EXPECT_EQ(finished["0SD"], "cancelled") << process->out();
    const std::string log = readWholeFile(user.logPath());
    EXPECT_THAT(log, HasSubstr("File unavailable [0SD] Code:0\nConnection closed\n"));
}

} // namespace
} // namespace km::test
