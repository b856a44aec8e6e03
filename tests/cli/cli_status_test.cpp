// status, and the version and status checks that stop the other commands.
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

// The rows treat the manager under test as 1.1.7: that version gives 0 and 1.1.8 gives 3. Exit
// code 3 also covers a closed service and a version that cannot be read. An empty `err` demands an
// empty error output, any other need only occur in it.
TEST(CliStatusTest, StatusReportsTheServiceAndItsChecksGiveExitCodeThree) {
    struct Case {
        const char* name;
        std::string status;
        std::string version;
        int versionStatus; // of installer.ver
        int exitCode;
        // Compared as a whole, so a row without the "Newest manager version" line also proves that
        // no such line is printed.
        std::string out;
        std::string err;
    };
    // The two-digit row needs a comparison by number: as text, 1.1.10 would sort before 1.1.7 and
    // pass for older. In the last row the line feed of the reply comes back as \x0A, so the
    // message stays on one line.
    for (const Case& c : std::vector<Case>{
             {"available", "OK", "1.1.7", 200, 0, "Service status: OK\nNewest manager version: 1.1.7\n", ""},
             {"unavailable", "Closed for maintenance.", "1.1.7", 200, 3,
              "Service status: Closed for maintenance.\nNewest manager version: 1.1.7\n", ""},
             {"newer manager", "OK", "1.1.8", 200, 3, "Service status: OK\nNewest manager version: 1.1.8\n",
              "A new version of KorvaneManager is available. Download it from "},
             // Not a newer manager, as the window would take it: the fetch failed.
             {"version file missing", "OK", "", 404, 3, "Service status: OK\n",
              "Cannot check the manager version: HTTP/1.1 404 Not Found\n"},
             // A text file's line break is no part of the version.
             {"line break", "OK", "1.1.7\n", 200, 0, "Service status: OK\nNewest manager version: 1.1.7\n",
              ""},
             {"two-digit patch", "OK", "1.1.10", 200, 3,
              "Service status: OK\nNewest manager version: 1.1.10\n",
              "A new version of KorvaneManager is available. Download it from "},
             {"no version", "OK", "<html>\n", 200, 3, "Service status: OK\n",
              "Cannot check the manager version: the service's installer.ver names no version "
              "[<html>\\x0A]\n"},
         }) {
        SCOPED_TRACE(c.name);
        // A new user for each row, so that only this row's two files are served to it.
        CliUser user;
        user.publicFile("status.txt", c.status);
        user.publicFile("installer.ver", c.version, c.versionStatus);
        CliResult result = user.run({"status"});
        EXPECT_EQ(result.status, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        if (c.err.empty())
            EXPECT_EQ(result.err, "");
        else
            EXPECT_THAT(result.err, HasSubstr(c.err));
    }
}

// An unknown version must stop both commands before they log in, yet must not be reported as a
// newer manager.
TEST(CliStatusTest, AVersionFileThatCannotBeFetchedStopsListAndInstallAndIsNoNewerManager) {
    CliUser user;
    user.publicFile("installer.ver", "", 404);
    const std::string error = "Cannot check the manager version: HTTP/1.1 404 Not Found";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list"}, {"install", "--all"}}) {
        CliResult result = user.run(args, kWithKey);
        EXPECT_EQ(result.status, 3) << args[0];
        // Compared in full, so no second message may follow the error.
        EXPECT_EQ(result.err, error + "\n") << args[0];
        EXPECT_THAT(result.err, Not(HasSubstr("A new version"))) << args[0];
        EXPECT_THAT(result.out, Not(HasSubstr("Logged in"))) << args[0];
    }
    CliResult json = user.run({"status", "--json"});
    EXPECT_EQ(json.status, 3);
    const std::vector<nlohmann::json> events = jsonLines(json.out);
    // An assertion that ends the test, because the checks below index the events.
    ASSERT_EQ(events.size(), 3u) << json.out;
    EXPECT_EQ(events[0]["event"], "status");
    EXPECT_EQ(events[0]["service"], "OK");
    // null keeps an unknown version apart from an empty one, and `newer` stays false because
    // nothing was learned.
    EXPECT_TRUE(events[0]["newest_version"].is_null()) << events[0].dump();
    EXPECT_EQ(events[0]["newer"], false);
    EXPECT_EQ(events[1]["event"], "error");
    EXPECT_EQ(events[1]["text"], error);
    EXPECT_EQ(events[2]["event"], "end");
}

TEST_F(CliCommandsTest, StatusAndUninstallSayTheirResultInJson) {
    const CliResult status = run({"status", "--json"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.err, "");
    std::vector<nlohmann::json> events = jsonLines(status.out);
    // front and back are undefined on an empty vector, so the test has to stop here if nothing was
    // printed.
    ASSERT_GE(events.size(), 1u) << status.out;
    // Compares the whole object, so an additional or missing field fails too.
    EXPECT_EQ(events.front(),
              (nlohmann::json{
                  {"event", "status"}, {"service", "OK"}, {"newest_version", "1.1.7"}, {"newer", false}}));
    EXPECT_EQ(events.back()["event"], "end") << status.out;
    EXPECT_EQ(events.back()["exit_code"], 0) << status.out;

    // Gives uninstall something to remove; the last check of the test looks for this folder again.
    // --yes stands in for the answer at the prompt.
    ASSERT_TRUE(makeDirs(systemFolder() + "/AAX/Korvane.aaxplugin"));
    const CliResult uninstall = run({"uninstall", "--yes", "--json"});
    EXPECT_EQ(uninstall.status, 0) << uninstall.err;
    EXPECT_EQ(uninstall.err, "");
    events = jsonLines(uninstall.out);
    ASSERT_GE(events.size(), 2u) << uninstall.out;
    // The message must stand directly before the end event, while other events may come earlier.
    // With fewer than two events the unsigned index would wrap around, hence the assertion on the
    // size above.
    EXPECT_EQ(events[events.size() - 2],
              (nlohmann::json{{"event", "message"}, {"text", "Korvane has been uninstalled."}}));
    EXPECT_EQ(events.back()["event"], "end") << uninstall.out;
    EXPECT_EQ(events.back()["exit_code"], 0) << uninstall.out;
    EXPECT_FALSE(pathExists(systemFolder() + "/AAX/Korvane.aaxplugin"));
}

} // namespace
} // namespace km::test
