// The command line's install: what it installs, failures and warnings, the
// progress line on a terminal.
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

// Drives the install command through the fixture and compares exit status, output streams,
// installed files and the version record with what each scenario should leave. A test first fixes
// what the service offers with useCatalogue and, where earlier installs matter, what is already
// recorded with writeRecord; both must come before the run that reads them. Home folder, record
// and service log persist between runs of one test, so later runs build on earlier ones.
TEST_F(CliCommandsTest, InstallAllInstallsWhatTheWindowWouldAndASecondRunFindsAllUpToDate) {
    useCatalogue({}, "1.1.0");
    // The window's rows would start with: 0SD and 1KORVAU INSTALL, 2KORVST
    // UPDATE, 00DOCS UP-TO-DATE (left alone).
    writeRecord({{"2KORVST", "1.0.0"}, {"00DOCS", "1.0.0"}});
    CliResult first = run({"install", "--all"}, kWithKey);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_THAT(first.out, HasSubstr("  0SD: completed\n"));
    EXPECT_THAT(first.out, HasSubstr("  1KORVAU: completed\n"));
    EXPECT_THAT(first.out, HasSubstr("  2KORVST: completed\n"));
    EXPECT_THAT(first.out, HasSubstr("  00DOCS: up-to-date\n"));
    // One download each for 0SD, 1KORVAU and 2KORVST; 00DOCS is already recorded at the offered
    // 1.0.0, so its archive is not requested.
    EXPECT_EQ(archiveGets(serviceLog()), 3) << serviceLog();
    EXPECT_EQ(readWholeFile(componentsFile()), noise(1'000'000, 2));
    EXPECT_EQ(readWholeFile(vstFile()), noise(5000, 3));
    IniFile record(recordPath());
    EXPECT_EQ(record.readString("Packages", "0SD"), "1.0.0");
    EXPECT_EQ(record.readString("Packages", "1KORVAU"), "1.0.0");
    // The record was seeded with 1.0.0 for this package, so 1.1.0 shows that an update overwrites
    // the old entry.
    EXPECT_EQ(record.readString("Packages", "2KORVST"), "1.1.0");
    EXPECT_EQ(record.readString("Packages", "00DOCS"), "1.0.0");

    CliResult second = run({"install", "--all"}, kWithKey);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_THAT(second.out, HasSubstr(std::string(kUpToDate) + "\n"));
    for (const char* id : {"0SD", "1KORVAU", "2KORVST", "00DOCS"})
        EXPECT_THAT(second.out, HasSubstr(std::string("  ") + id + ": up-to-date\n"));
    // The service log accumulates over both runs, so a count still at 3 means the second run added
    // no request.
    EXPECT_EQ(archiveGets(serviceLog()), 3) << "the second run downloaded something";
}

TEST_F(CliCommandsTest, InstallNarrowsTheWindowsChoicesToWhatWasAsked) {
    useCatalogue({}, "1.1.0");
    // With just this package recorded, it is the one update and the other three count as new,
    // which is what --updates has to tell apart.
    writeRecord({{"2KORVST", "1.0.0"}});
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> completed;
    };
    // Each case on the record the previous one left.
    for (const Case& c : std::vector<Case>{{{"install", "--updates"}, {"2KORVST"}},
                                           {{"install", "1korvau", "00DOCS"}, {"1KORVAU", "00DOCS"}},
                                           {{"install", "0SD", "1KORVAU"}, {"0SD"}}}) {
        CliResult result = run(c.args, kWithKey);
        ASSERT_EQ(result.status, 0) << c.args[1] << ": " << result.err;
        std::set<std::string> completed;
        // Cuts the id out of a result line: "  0SD: completed" has 16 characters, less 2 for the
        // indent and 11 for the suffix leaves the 3 of "0SD".
        for (const std::string& line : lines(result.out))
            if (line.ends_with(": completed"))
                completed.insert(line.substr(2, line.size() - 2 - std::string(": completed").size()));
        // Comparing whole sets also catches a package nobody asked for. In the last case 1KORVAU
        // is named but missing from the set, because the case before installed it.
        EXPECT_EQ(completed, c.completed) << c.args[1];
    }
    // An id outside the catalogue ends with 2, distinct from the 1 of a package that failed while
    // installing.
    CliResult unknown = run({"install", "NOSUCH"}, kWithKey);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "Not offered to this customer: NOSUCH\n");
}

TEST_F(CliCommandsTest, AFailingPackageGivesExitCodeOneAndTheErrorText) {
    useCatalogue({{"1KORVAU", "head=404"}});
    CliResult result = run({"install", "--all"}, kWithKey);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.out, HasSubstr("  1KORVAU: failed\n"));
    // 2KORVST comes after 1KORVAU in the catalogue, so its completion shows that one failure does
    // not stop the rest of the run.
    EXPECT_THAT(result.out, HasSubstr("  2KORVST: completed\n"));
    EXPECT_EQ(result.err, "The following errors were encountered during the installation:\n\n\n"
                          "File unavailable [1KORVAU] Code:0\nHTTP/1.1 404 Not Found\n\n"
                          "Please email \"" +
                              logPath() + "\" to Quendal tech support for assistance.\n");
}

TEST_F(CliCommandsTest, EntriesThatCannotBePlacedAreAWarningOfTheirPackage) {
    useCatalogue();
    // A file of the user's named like the folder the sound package needs.
    const std::string content = home() + "/Library/Application Support/Korvane3";
    ASSERT_TRUE(makeDirs(content));
    writeFileAtomic(content + "/Sounds", "mine");
    CliResult result = run({"install", "0SD", "--json"}, kWithKey);
    // A misplaced entry leaves the exit code at 0: it is reported as a warning and does not make
    // the package fail.
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<nlohmann::json> warnings;
    for (const nlohmann::json& event : jsonLines(result.out))
        if (event["event"] == "warning")
            warnings.push_back(event);
    // Must stop the test here on a mismatch, since the lines below index the first element.
    ASSERT_EQ(warnings.size(), 1u) << result.out;
    EXPECT_EQ(warnings[0]["id"], "0SD");
    EXPECT_EQ(warnings[0]["text"], "1 entry of 0SD could not be placed: \"Sounds/Kit1/Kick.WAV\"");
    EXPECT_EQ(readWholeFile(content + "/Sounds"), "mine");
}

TEST_F(CliCommandsTest, ATerminalGetsOneProgressLineRedrawnInPlace) {
    // Slows the transfer so that there is progress to draw: 1000kB at 500kB/s takes about two
    // seconds.
    useCatalogue({{"1KORVAU", "rate=500000"}});
    auto process = start({"install", "1KORVAU"}, kWithKey, true);
    ASSERT_EQ(process->wait(1min), 0) << process->err();
    const std::string out = process->out();
    // "\r  1KORVAU: 40% of 1000kB @500kB/s" and the rest of the old text cleared.
    EXPECT_TRUE(hasProgressLine(out, "\r  1KORVAU: ", "\x1b[K")) << ::testing::PrintToString(out);
    // The finished line replaces the progress line instead of following it.
    EXPECT_THAT(out, HasSubstr("\r\x1b[K  1KORVAU: completed"));
}

} // namespace
} // namespace km::test
