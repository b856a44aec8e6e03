// The command line's list: rows and summaries, and a catalogue that cannot be fetched.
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

TEST_F(CliCommandsTest, ListOnAFreshInstallationShowsEveryPackageAsNew) {
    CliResult result = run({"list"}, kWithKey);
    ASSERT_EQ(result.status, 0) << result.err;
    // A first run: the service's greeting speaks of the window's button, so
    // only scripts get it (a JSON notice); a terminal user starts at the login.
    EXPECT_EQ(result.out, "Logged in as Casey Tester (casey@example.test)\n"
                          "0SD\tKorvane Sounds\t1.0.0\t2 MB\tnew\n"
                          "1KORVAU\tKorvane AU\t1.0.0\t3 MB\tnew\n"
                          "2KORVST\tKorvane VST\t1.0.0\t1 MB\tnew\n"
                          "00DOCS\tKorvane Manual\t1.0.0\t1 MB\tnew\n" +
                              std::string(kFourNew) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(archiveGets(serviceLog()), 0);
}

TEST_F(CliCommandsTest, ListAfterAnEarlierRunShowsUpdatesAndUpToDatePackages) {
    useCatalogue({}, "1.1.0");
    writeRecord({{"0SD", "1.0.0"}, {"1KORVAU", "1.0.0"}, {"2KORVST", "1.0.0"}, {"00DOCS", "1.0.0"}});
    CliResult result = run({"list"}, kWithKey);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("0SD\tKorvane Sounds\t1.0.0\t2 MB\tup-to-date\n"));
    EXPECT_THAT(result.out, HasSubstr("2KORVST\tKorvane VST\t1.1.0\t1 MB\tupdate\n"));
    EXPECT_THAT(
        result.out,
        HasSubstr(
            "New files are available: 1 update. Run korvane-manager-cli install --all to install them.\n"));
}

// A descriptions request that falls silent, fails or is cut: the login is
// reported, then why nothing can be listed, and list and install exit with 3
// instead of reporting an up-to-date installation.
TEST(CliCatalogueTest, ADescriptionsRequestThatFailsStopsListAndInstall) {
    struct Case {
        const char* what;
        std::function<void(CliUser&)> fault;
        std::string reason; // empty: the client's own words
    };
    const std::vector<Case> cases = {
        {"silent", [](CliUser& u) { u.silentRequest(2); }, "No data received for 1 second"},
        {"500", [](CliUser& u) { u.failingRequest(2, "get=500"); }, "HTTP/1.1 500 Internal Server Error"},
        {"cut", [](CliUser& u) { u.failingRequest(2, "cut=10"); }, ""},
    };
    const std::string prefix = "Could not get the package list: ";
    std::map<std::string, std::string> env = kWithKey;
    // The silent request ends after a second instead of the program's half minute.
    env["KM_TEST_STALL_MS"] = "1000";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CliUser user;
        c.fault(user);
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"list"}, {"install", "--all"}}) {
            SCOPED_TRACE(args[0]);
            const CliResult text = user.run(args, env);
            EXPECT_EQ(text.status, 3) << text.out << text.err;
            EXPECT_THAT(text.out, HasSubstr("Logged in as Casey Tester"));
            EXPECT_THAT(text.out, Not(HasSubstr(kUpToDate)));
            EXPECT_THAT(text.out, Not(HasSubstr("Korvane AU")));
            EXPECT_THAT(text.err, ::testing::StartsWith(prefix + c.reason));
            EXPECT_GT(text.err.size(), prefix.size() + 1) << text.err;

            std::vector<std::string> json = args;
            json.push_back("--json");
            const CliResult run = user.run(json, env);
            EXPECT_EQ(run.status, 3) << run.out;
            EXPECT_EQ(run.err, "");
            const std::vector<nlohmann::json> events = jsonLines(run.out);
            ASSERT_GE(events.size(), 3u) << run.out;
            const nlohmann::json& login = events[events.size() - 3];
            EXPECT_EQ(login["event"], "login") << run.out;
            EXPECT_EQ(login["ok"], true) << run.out;
            const nlohmann::json& why = events[events.size() - 2];
            EXPECT_EQ(why["event"], "error") << run.out;
            EXPECT_EQ(why.value("text", "") + "\n", text.err) << run.out;
            EXPECT_EQ(events.back()["event"], "end");
            EXPECT_EQ(events.back()["exit_code"], 3);
        }
        EXPECT_EQ(archiveGets(user.serviceLog()), 0) << user.serviceLog();
    }
}

} // namespace
} // namespace km::test
