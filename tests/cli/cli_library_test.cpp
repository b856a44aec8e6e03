// library move and library verify as a user runs them: the move, its
// refusals, a move killed or interrupted and cleaned up by the next command,
// and the check and repair of an installed library. After each move, an
// install and a connect use the folder sllink.txt names.
#include "testkit/tmpfs_mount.h"
#include "tests/cli/cli_fixture.h"

#include "local/file_io.h"
#include "local/instance_lock.h"
#include "local/library_move.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <ostream>

namespace km::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class CliLibraryTest : public CliFixture {
protected:
    std::string linkPath() const { return home() + "/Music/Korvane3/sllink.txt"; }
    std::string defaultLibrary() const { return home() + "/Library/Application Support/Korvane3"; }
    std::string kick(const std::string& library) const { return library + "/Sounds/Kit1/Kick.wav"; }

    void installAll() {
        const CliResult installed = run({"install", "--all"}, kWithKey);
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
        ASSERT_TRUE(fileExists(kick(defaultLibrary())));
    }

    // A fresh install of the sound package and a connect go to `library`.
    void expectInstallsGoTo(const std::string& library) {
        ::unlink(kick(library).c_str());
        writeRecord({});
        const CliResult installed = run({"install", "0SD"}, kWithKey);
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
        EXPECT_EQ(readWholeFile(kick(library)), noise(6000, 1));
        EXPECT_THAT(readWholeFile(logPath()), HasSubstr("ASPATH=" + library + "\n"));
        ::unlink(logPath().c_str());
        const CliResult listed = run({"list"}, kWithKey);
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_THAT(readWholeFile(logPath()), HasSubstr("ASPATH=" + library + "\n"));
    }
};

TEST_F(CliLibraryTest, RefusalsExitTwoAndChangeNothing) {
    installAll();
    makeDirs(home() + "/Full");
    writeFileAtomic(home() + "/Full/x", "x");
    const std::string link = readWholeFile(linkPath());
    for (const std::string& destination : {defaultLibrary() + "/Sounds/Inner", home() + "/Full"}) {
        const CliResult refused = run({"library", "move", destination});
        EXPECT_EQ(refused.status, 2) << destination << refused.out;
        EXPECT_THAT(refused.err, HasSubstr("[" + destination + "]"));
    }
    // Refused with one line that says why: a destination the program's
    // folders hold, or one sllink.txt cannot name.
    for (const std::string& destination : {home() + "/Music/Korvane3/Lib", stagingFolder() + "/Lib",
                                           home() + "/two\nlines", home() + "/\xFFx"}) {
        const CliResult refused = run({"library", "move", destination});
        EXPECT_EQ(refused.status, 2) << destination << refused.out;
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
        EXPECT_FALSE(pathExists(destination));
    }
    {
        const InstanceLock other(home() + "/Music/Korvane3", home());
        const CliResult locked = run({"library", "move", home() + "/Free"});
        EXPECT_EQ(locked.status, 2);
        EXPECT_EQ(locked.err, std::string(kAnotherInstanceMessage) + "\n");
    }
    EXPECT_EQ(readWholeFile(linkPath()), link);
    EXPECT_FALSE(pathExists(home() + "/Free"));
    EXPECT_TRUE(fileExists(kick(defaultLibrary())));
    expectInstallsGoTo(defaultLibrary());
}

// A move as a user runs it, on one file system or to another drive (a tmpfs
// of the test's own), left alone or stopped at a point (see the test host)
// where the test kills it, presses Ctrl+C or spoils the copy. Then the next
// library command cleans up, and installs and connects use whichever folder
// sllink.txt names.
struct MoveCase {
    const char* name;
    std::size_t driveBytes; // 0: the destination is on the home's file system
    const char* stopAt;     // KM_TEST_STOP_MOVE, or nothing
    int signal;             // sent at the stop; 0: a byte of the copy flipped instead
    int exitCode;
    bool moved; // sllink.txt names the destination in the end
    const char* says;
    const char* nextSays; // the next library command, after a journal was left
};

void PrintTo(const MoveCase& c, std::ostream* out) {
    *out << c.name;
}

class CliLibraryMoveTest : public CliLibraryTest, public ::testing::WithParamInterface<MoveCase> {
protected:
    TmpfsMount drive_;
};

TEST_P(CliLibraryMoveTest, LinkNamesACompleteLibraryThatInstallsAndConnectsUse) {
    const MoveCase& c = GetParam();
    std::string to = home() + "/Sounds Elsewhere";
    std::string line = "~/Sounds Elsewhere";
    if (c.driveBytes > 0) {
        makeDirs(home() + "/Drive");
        KM_MOUNT_TMPFS_OR_SKIP(drive_, c.driveBytes, home() + "/Drive");
        to = home() + "/Drive/Sounds";
        line = "~/Drive/Sounds";
    }
    installAll();
    const std::string link = readWholeFile(linkPath());
    std::map<std::string, std::string> environment;
    if (c.stopAt != nullptr)
        environment["KM_TEST_STOP_MOVE"] = c.stopAt;
    auto process = start({"library", "move", to}, environment);
    if (c.stopAt != nullptr) {
        ASSERT_TRUE(process->waitForStop(30s)) << "the move did not reach " << c.stopAt << process->err();
        if (c.signal == 0) {
            std::string copy = readWholeFile(kick(to));
            copy[100] = static_cast<char>(copy[100] ^ 0x01);
            writeFileAtomic(kick(to), copy);
        } else {
            process->signal(c.signal);
        }
        process->resume();
    }
    const std::optional<int> status = process->wait(60s);
    ASSERT_TRUE(status.has_value()) << "the move did not end";
    EXPECT_EQ(*status, c.exitCode) << process->out() << process->err();
    EXPECT_THAT(process->out() + process->err(), HasSubstr(c.says));
    const std::string named = c.moved ? to : defaultLibrary();
    // Before any clean-up, the folder sllink.txt names is complete.
    EXPECT_EQ(readWholeFile(linkPath()), c.moved ? "\xEF\xBB\xBF" + line + "\n" : link);
    EXPECT_EQ(readWholeFile(kick(named)), noise(6000, 1));
    EXPECT_EQ(readWholeFile(named + "/kv3.ini"), "[Sound]\nKit=1\n");

    const CliResult next = run({"library", "verify"});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    if (c.nextSays != nullptr)
        EXPECT_THAT(next.out,
                    HasSubstr(std::string(c.nextSays) + " [" + (c.moved ? to : defaultLibrary()) + "].\n"));
    else
        EXPECT_THAT(next.out, Not(HasSubstr("interrupted move")));
    EXPECT_FALSE(pathExists(home() + "/Music/Korvane3/" + kMoveJournalName));
    EXPECT_FALSE(pathExists(c.moved ? defaultLibrary() : to)) << "leftovers stay";
    expectInstallsGoTo(named);
}

constexpr std::size_t kDrive = 64 << 20;

INSTANTIATE_TEST_SUITE_P(
    Moves, CliLibraryMoveTest,
    ::testing::Values(
        MoveCase{"SameFileSystem", 0, nullptr, 0, 0, true, "The sound library is now in", nullptr},
        MoveCase{"OtherFileSystem", kDrive, nullptr, 0, 0, true, "The sound library is now in", nullptr},
        MoveCase{"NoRoomOnTheOtherDrive", 16 << 10, nullptr, 0, 2, false, "Not enough disk space", nullptr},
        MoveCase{"KilledDuringTheCopy", kDrive, "copying", SIGKILL, 128 + SIGKILL, false, "",
                 "An interrupted move of the sound library was undone: it stays in"},
        MoveCase{"KilledAfterTheCommit", kDrive, "committed", SIGKILL, 128 + SIGKILL, true, "",
                 "An interrupted move of the sound library was finished: it is in"},
        MoveCase{"RenameKilledAfterTheCommit", 0, "committed", SIGKILL, 128 + SIGKILL, true, "",
                 "An interrupted move of the sound library was finished: it is in"},
        MoveCase{"CtrlCDuringTheCopy", kDrive, "copying", SIGINT, 130, false,
                 "Cancelled: the partial copy is removed", nullptr},
        MoveCase{"CopyDiffersFromTheOriginal", kDrive, "checking", 0, 1, false, "differs from the original",
                 nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

// The first Ctrl+C asks the command to stop; while it cannot yet (here a move
// that hangs before it copies), a second one ends the program at once. What
// the move left is undone by the next command.
TEST_F(CliLibraryTest, ASecondCtrlCEndsTheProgramAtOnce) {
    installAll();
    const std::string link = readWholeFile(linkPath());
    auto process =
        start({"--json", "library", "move", home() + "/Elsewhere"}, {{"KM_TEST_STOP_MOVE", "busy"}});
    ASSERT_TRUE(process->waitForStop(30s)) << process->err();
    ASSERT_TRUE(process->catches(SIGINT));
    process->signal(SIGINT);
    process->resume();
    // The first one was heard: its one-shot handler is gone.
    ASSERT_TRUE(waitFor(10s, [&] { return !process->catches(SIGINT); })) << process->out();
    process->signal(SIGINT);
    EXPECT_EQ(process->wait(10s), 128 + SIGINT) << "the second Ctrl+C did not end the program";
    EXPECT_THAT(process->out(), Not(HasSubstr("\"event\":\"end\""))) << "the command ended by itself";

    const CliResult next = run({"library", "verify"});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_THAT(next.out, HasSubstr("An interrupted move of the sound library was undone: it stays in [" +
                                    defaultLibrary() + "].\n"));
    EXPECT_EQ(readWholeFile(linkPath()), link);
    EXPECT_FALSE(pathExists(home() + "/Elsewhere"));
}

TEST_F(CliLibraryTest, VerifyFindsRepairsAndReports) {
    installAll();
    const CliResult intact = run({"library", "verify"});
    EXPECT_EQ(intact.status, 0) << intact.out << intact.err;
    EXPECT_THAT(intact.out, HasSubstr("0SD: 2 files, all intact\n"));
    EXPECT_THAT(intact.out, HasSubstr("1KORVAU: 1 files, all intact\n"));

    ::unlink(kick(defaultLibrary()).c_str());
    ASSERT_EQ(::truncate(componentsFile().c_str(), 10), 0);
    const CliResult damaged = run({"library", "verify", "0SD", "1korvau"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_THAT(damaged.out, HasSubstr("missing [" + kick(defaultLibrary()) + "]\n"));
    EXPECT_THAT(damaged.out,
                HasSubstr("wrong size [" + componentsFile() + "]: 10 bytes, 1000000 expected\n"));
    EXPECT_THAT(damaged.out, HasSubstr("0SD: 2 files, 1 damaged\n"));
    EXPECT_THAT(damaged.out, Not(HasSubstr("2KORVST")));

    const CliResult repaired = run({"--json", "library", "verify", "--repair"});
    EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
    EXPECT_THAT(repaired.out, HasSubstr("\"event\":\"problem\""));
    EXPECT_THAT(repaired.out, HasSubstr("\"repaired\":true"));
    EXPECT_EQ(readWholeFile(kick(defaultLibrary())), noise(6000, 1));
    EXPECT_EQ(readWholeFile(componentsFile()), noise(1'000'000, 2));

    ::unlink((stagingFolder() + "/2KORVST.qxp3").c_str());
    const CliResult unverifiable = run({"library", "verify"});
    EXPECT_EQ(unverifiable.status, 1);
    EXPECT_THAT(unverifiable.out, HasSubstr("cannot verify [2KORVST]: no staged archive\n"));

    const CliResult unknown = run({"library", "verify", "NOPE"});
    EXPECT_EQ(unknown.status, 2);
}

} // namespace
} // namespace km::test
