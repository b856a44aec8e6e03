// uninstall from the command line.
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

// The uninstall runs three times on one installation: refused in text, refused with --json, then
// allowed. Both refused runs must therefore leave enough behind for the last one to remove.
TEST_F(CliCommandsTest, UninstallWithYesRemovesTheProduct) {
    ASSERT_EQ(run({"install", "--all"}, kWithKey).status, 0);
    ASSERT_TRUE(fileExists(componentsFile()));
    // A privileged removal that fails (the prompt cancelled) stops the
    // Uninstall, as in the window.
    ASSERT_TRUE(makeDirs(systemFolder() + "/AAX/Korvane.aaxplugin"));
    // The test host asks only whether this variable is set and not empty, so the "1" has no
    // meaning of its own.
    const std::map<std::string, std::string> refused{{"KM_TEST_PRIVILEGED_REFUSES", "1"}};
    CliResult failed = run({"uninstall", "--yes"}, refused);
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(failed.err, HasSubstr("Could not remove Korvane AAX Plugin!\n"));
    // After a refusal the line "Korvane has been uninstalled." must not appear.
    EXPECT_EQ(failed.out, "");
    // With --json only JSON lines.
    CliResult json = run({"--json", "uninstall", "--yes"}, refused);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, "");
    std::vector<std::string> errors;
    // Events of other kinds are passed over. Comparing the whole list shows that the failure is
    // reported exactly once.
    for (const nlohmann::json& event : jsonLines(json.out))
        if (event["event"] == "error")
            errors.push_back(event["text"]);
    EXPECT_EQ(errors, std::vector<std::string>{"Could not remove Korvane AAX Plugin!"}) << json.out;
    // Still there after two refusals, so its absence after the next run is that run's doing.
    EXPECT_TRUE(dirExists(systemFolder() + "/AAX/Korvane.aaxplugin"));

    CliResult result = run({"uninstall", "--yes"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Korvane has been uninstalled.\n");
    EXPECT_FALSE(pathExists(componentsFile()));
    EXPECT_FALSE(pathExists(vstFile()));
    EXPECT_FALSE(pathExists(systemFolder() + "/AAX/Korvane.aaxplugin"));
    EXPECT_FALSE(dirExists(home() + "/Music/Korvane3/Installer"));
    EXPECT_FALSE(pathExists(keyStorePath()));
    EXPECT_FALSE(pathExists(home() + "/Library/Application Support/Korvane3"));
}

TEST_F(CliCommandsTest, UninstallKeepsTheUsersFilesInAContentFolderOfTheirChoosing) {
    // The user moved the library into Documents, where their own files are.
    makeDirs(home() + "/Music/Korvane3");
    // Written before the install, so that the install already puts its content into Documents.
    writeFileAtomic(home() + "/Music/Korvane3/sllink.txt", "~/Documents\n");
    makeDirs(home() + "/Documents");
    writeFileAtomic(home() + "/Documents/thesis.txt", "years of work");
    ASSERT_EQ(run({"install", "--all"}, kWithKey).status, 0);
    // Shows that the content really went to Documents. Without this, the checks below that it is
    // gone would pass even if it had never been there.
    ASSERT_TRUE(fileExists(home() + "/Documents/Sounds/Kit1/Kick.wav"));
    ASSERT_TRUE(makeDirs(systemFolder() + "/AAX/Korvane.aaxplugin"));

    CliResult result = run({"uninstall", "--yes"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The count is 1 because thesis.txt is the only file the test itself put into Documents.
    EXPECT_EQ(result.out,
              "Korvane has been uninstalled.\nKept 1 file that Korvane did not install in ~/Documents.\n");
    EXPECT_EQ(readWholeFile(home() + "/Documents/thesis.txt"), "years of work");
    EXPECT_FALSE(pathExists(home() + "/Documents/Sounds"));
    EXPECT_FALSE(pathExists(home() + "/Documents/Documentation"));
    EXPECT_FALSE(pathExists(home() + "/Documents/kv3.ini"));
}

} // namespace
} // namespace km::test
