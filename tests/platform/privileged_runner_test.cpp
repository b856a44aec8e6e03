/*
 * Checks that commands run in order, stop at the first failure and report it, for the test double
 * and for the system's runner. The commands are real programs, mostly touch, so a marker file
 * shows which of them ran. The system runner is tested once as root, where it runs commands
 * directly, and once as another user, with a small script in place of pkexec; each run skips the
 * test that does not fit its user.
 */
#include "local/file_io.h"
#include "platform/privileged_runner.h"
#include "platform/process_runner.h"
#include "testkit/privileged_runner_double.h"
#include "testkit/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace km::test {
namespace {

using platform::CommandLine;

class PrivilegedRunnerTest : public TempFolderTest {
protected:
    PrivilegedRunnerTest() : TempFolderTest("km-platform") {}
    void SetUp() override {
        TempFolderTest::SetUp();
        root_ = dir_;
    }

    std::string root_;
    platform::PrivilegedRunnerDouble runner_;
};

TEST_F(PrivilegedRunnerTest, RunProgramReportsExitStatus) {
    EXPECT_TRUE(platform::runProgram({"true"}));
    EXPECT_FALSE(platform::runProgram({"false"}));
    EXPECT_FALSE(platform::runProgram({"km-no-such-program-here"}));
    EXPECT_FALSE(platform::runProgram({}));
    // Arguments reach the program untouched, shell characters included.
    const std::string odd = root_ + "/a b;$(echo x)'\"";
    // A shell would split this name at the blank and the semicolon; the file exists under the
    // exact name only if none read it.
    EXPECT_TRUE(platform::runProgram({"touch", odd}));
    EXPECT_TRUE(fileExists(odd));
}

TEST_F(PrivilegedRunnerTest, DoubleRecordsAndStopsAtFirstFailure) {
    const std::string marker = root_ + "/after-failure";
    const std::vector<CommandLine> commands = {{"true"}, {"false"}, {"touch", marker}};
    EXPECT_FALSE(runner_.runAsAdmin(commands));
    EXPECT_FALSE(pathExists(marker));
    EXPECT_TRUE(runner_.runAsAdmin({{"touch", marker}}));
    EXPECT_TRUE(fileExists(marker));
    runner_.refuse = true;
    EXPECT_FALSE(runner_.runAsAdmin({{"true"}}));
    // Failed and refused calls are recorded as well, and the first entry holds all three commands
    // although the last never ran.
    ASSERT_EQ(runner_.calls().size(), 3u);
    EXPECT_EQ(runner_.calls()[0], commands);
    EXPECT_EQ(runner_.calls()[2], (std::vector<CommandLine>{{"true"}}));
}

TEST_F(PrivilegedRunnerTest, SystemRunnerRunsDirectlyWhenRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: otherwise the runner asks through pkexec";
    }
    auto runner = platform::makePrivilegedRunner();
    const std::string marker = root_ + "/made by root";
    EXPECT_TRUE(runner->runAsAdmin({{"touch", marker}}));
    EXPECT_TRUE(fileExists(marker));
    // The marker outlives this call only if rm, which comes after the failing command, is not
    // started.
    EXPECT_FALSE(runner->runAsAdmin({{"false"}, {"rm", marker}}));
    EXPECT_TRUE(fileExists(marker));
    EXPECT_FALSE(runner->runAsAdmin({{}}));
}

TEST_F(PrivilegedRunnerTest, SystemRunnerAsksThroughPkexecWhenNotRoot) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root runs the commands directly; CI runs this test as an unprivileged user";
    }
    // A stand-in pkexec that writes its arguments and then runs the command,
    // or refuses as a user closing the prompt would.
    makeDirs(root_ + "/bin");
    const std::string calls = root_ + "/calls";
    const std::string refusal = root_ + "/refuse";
    // The script logs its arguments one per line with "--" as the end mark, before it looks for
    // the refusal file, so refused calls are logged too. The shift drops the leading option, and
    // exec makes the command's exit status its own.
    writeFileAtomic(root_ + "/bin/pkexec",
                    "#!/bin/sh\nprintf '%s\\n' \"$@\" -- >> '" + calls + "'\n[ -e '" + refusal +
                        "' ] && exit 126\nshift\nexec \"$@\"\n",
                    0755);
    const char* path = std::getenv("PATH");
    // Copied into a string because setenv may invalidate the pointer from getenv.
    const std::string oldPath = path ? path : "";
    ::setenv("PATH", (root_ + "/bin:" + oldPath).c_str(), 1);

    auto runner = platform::makePrivilegedRunner();
    const std::string first = root_ + "/first";
    const std::string after = root_ + "/after failure";
    EXPECT_FALSE(runner->runAsAdmin({{"touch", first}, {"false"}, {"touch", after}}));
    // Each command gets its own pkexec call. The log ends after "false", so the third command was
    // never asked for.
    EXPECT_EQ(readWholeFile(calls),
              "--disable-internal-agent\ntouch\n" + first + "\n--\n--disable-internal-agent\nfalse\n--\n");
    EXPECT_TRUE(fileExists(first));
    EXPECT_FALSE(pathExists(after));

    // Only the existence of this file matters to the script, which then exits with 126 before
    // running anything.
    writeFileAtomic(refusal, "");
    const std::string refused = root_ + "/refused";
    EXPECT_FALSE(runner->runAsAdmin({{"touch", refused}}));
    EXPECT_FALSE(pathExists(refused));
    ::setenv("PATH", oldPath.c_str(), 1);
}

} // namespace
} // namespace km::test
