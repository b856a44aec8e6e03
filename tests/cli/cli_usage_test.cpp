// Runs that cannot go on: usage and configuration errors, a second manager,
// and their exit codes in text and JSON.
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

TEST_F(CliCommandsTest, ASecondManagerIsRefusedWhileTheFirstRunsAndAllowedAfterItWasKilled) {
    useCatalogue({{"1KORVAU", "rate=100000"}});
    auto first = start({"install", "--all", "--json"}, kWithKey);
    ASSERT_TRUE(waitFor(30s, [&] { return hasEvent(first->out(), "progress", "1KORVAU", true); }))
        << first->out() << first->err();

    CliResult second = run({"list"}, kWithKey);
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err, std::string(kAnotherInstanceMessage) + "\n");
    // The installed program is refused the same way, before it needs the service.
    auto program = start({"status"}, kWithKey, false, KM_CLI_PROGRAM);
    EXPECT_EQ(program->wait(30s), 2);
    EXPECT_EQ(program->err(), std::string(kAnotherInstanceMessage) + "\n");
    // The refused runs left the running manager's log alone.
    EXPECT_THAT(readWholeFile(logPath()), HasSubstr("Downloading [1KORVAU]"));

    ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
    EXPECT_EQ(first->wait(10s), 128 + SIGKILL);
    EXPECT_TRUE(fileExists(home() + "/Music/Korvane3/" + kInstanceLockName)); // left behind, and harmless
    CliResult third = run({"list"}, kWithKey);
    EXPECT_EQ(third.status, 0) << third.err;

    // What arrived before the kill is kept, and the next run continues it.
    const std::string partial = stagingFolder() + "/1KORVAU.qxp3.partial";
    ASSERT_TRUE(fileExists(partial));
    ASSERT_TRUE(fileExists(partial + ".info"));
    const auto kept = std::filesystem::file_size(partial);
    ASSERT_GT(kept, 0u);
    CliResult resumed = run({"install", "1KORVAU"}, kWithKey);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_THAT(readWholeFile(logPath()), HasSubstr("Resuming [1KORVAU] at " + std::to_string(kept) + "\n"));
    EXPECT_FALSE(pathExists(partial));
}

TEST_F(CliCommandsTest, UsageAndConfigurationErrorsGiveExitCodeTwo) {
    makeDirs(home());
    // The key, but on a first line that goes on past the limit.
    writeFileAtomic(home() + "/long-line", kCustomerKey + std::string(5000, ' ') + "\n");
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string err;
    };
    for (Case c : std::vector<Case>{
             {{"list"}, {}, "No customer key"},
             {{"list", "--key-file", "/nonexistent/key"}, kWithKey, "Cannot read the key file"},
             {{"list", "--key", kCustomerKey}, {}, "never an argument"},
             {{"uninstall"}, {}, "give --yes"},
             {{"list", "--key-file", "long-line"}, kWithKey, "is longer than 4096 bytes"},
         }) {
        if (c.args.back() == "long-line")
            c.args.back() = home() + "/long-line";
        CliResult result = run(c.args, c.env);
        EXPECT_EQ(result.status, 2) << c.args.back();
        EXPECT_THAT(result.err, HasSubstr(c.err));
        EXPECT_THAT(result.out + result.err, Not(HasSubstr(kCustomerKey)));
    }
    // Nothing was removed by the uninstall that was not confirmed.
    EXPECT_TRUE(dirExists(installer()));
}

// Runs that cannot go on: the exit code, the reason on standard error, and
// with --json the same as events, nothing on standard error, "end" last.
TEST_F(CliCommandsTest, RunsThatCannotGoOnExitWithTheirCodeInTextAndInJson) {
    const ClosedPort down;
    std::map<std::string, std::string> serviceDown = kWithKey;
    serviceDown["KM_TEST_SERVER_BASE"] = down.url("/");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int exitCode;
        std::string event; // the event that says why
        std::string text;  // its text, and the text on standard error
    };
    const std::string refusal = "Unknown customer key. Please check the key in your delivery e-mail.";
    const std::vector<Case> cases = {
        // First, while no connect has remembered a key.
        {"no key", {"list"}, {}, 2, "error", "No customer key"},
        {"list, service down", {"list"}, serviceDown, 3, "error", ""},
        {"install, service down", {"install", "--all"}, serviceDown, 3, "error", ""},
        {"login refused", {"list"}, {{"KM_CUSTOMER_KEY", "WRONG-KEY-123456"}}, 3, "login", refusal},
        {"a log that cannot be written", {"install", "--all"}, kWithKey, 2, "error", logPath()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "a log that cannot be written") {
            removeTree(logPath());
            ASSERT_TRUE(makeDirs(logPath()));
        }
        const CliResult text = run(c.args, c.env);
        EXPECT_EQ(text.status, c.exitCode) << text.out << text.err;
        EXPECT_THAT(text.err, HasSubstr(c.text));
        EXPECT_NE(text.err, "");

        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const CliResult json = run(args, c.env);
        EXPECT_EQ(json.status, c.exitCode) << json.out << json.err;
        EXPECT_EQ(json.err, "");
        const std::vector<nlohmann::json> events = jsonLines(json.out);
        ASSERT_GE(events.size(), 2u) << json.out;
        EXPECT_EQ(events.back()["event"], "end") << json.out;
        EXPECT_EQ(events.back()["exit_code"], c.exitCode) << json.out;
        const nlohmann::json& why = events[events.size() - 2];
        EXPECT_EQ(why["event"], c.event) << json.out;
        EXPECT_THAT(why.value("text", ""), HasSubstr(c.text)) << json.out;
        EXPECT_NE(why.value("text", ""), "") << json.out;
        if (c.event == "login") {
            EXPECT_EQ(why["ok"], false) << json.out;
        }
    }
}

} // namespace
} // namespace km::test
