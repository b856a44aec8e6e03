// library move and library verify as a user runs them: the move, its
// refusals, a move killed after its commit and cleaned up by the next
// command, and the check and repair of an installed library. After each
// move, an install and a connect use the folder sllink.txt names.
#include "tests/cli/cli_fixture.h"

#include "local/file_io.h"
#include "local/folders.h"
#include "local/instance_lock.h"
#include "local/library_move.h"
#include "local/side_files.h"

#include <gmock/gmock.h>

#include <csignal>
#include <sys/wait.h>

namespace km::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::map<std::string, std::string> kWithKey{{"KM_CUSTOMER_KEY", kCustomerKey}};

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
        const CliResult listed = run({"list"}, kWithKey);
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_THAT(readWholeFile(logPath()), HasSubstr("ASPATH=" + library + "\n"));
    }
};

TEST_F(CliLibraryTest, MoveOnOneFileSystemThenInstallsUseTheNewPlace) {
    installAll();
    const CliResult moved = run({"library", "move", home() + "/Sounds Elsewhere"});
    ASSERT_EQ(moved.status, 0) << moved.out << moved.err;
    EXPECT_THAT(moved.out, HasSubstr("The sound library is now in [" + home() + "/Sounds Elsewhere].\n"));
    EXPECT_EQ(readWholeFile(linkPath()), "\xEF\xBB\xBF~/Sounds Elsewhere\n");
    EXPECT_FALSE(pathExists(defaultLibrary()));
    EXPECT_EQ(readWholeFile(kick(home() + "/Sounds Elsewhere")), noise(6000, 1));
    expectInstallsGoTo(home() + "/Sounds Elsewhere");
}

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
    {
        const InstanceLock other(home() + "/Music/Korvane3", home());
        const CliResult locked = run({"library", "move", home() + "/Free"});
        EXPECT_EQ(locked.status, 2);
        EXPECT_EQ(locked.err, std::string(kAnotherInstanceMessage) + "\n");
    }
    EXPECT_EQ(readWholeFile(linkPath()), link);
    EXPECT_FALSE(pathExists(home() + "/Free"));
    EXPECT_TRUE(fileExists(kick(defaultLibrary())));
}

TEST_F(CliLibraryTest, MoveKilledAfterTheCommitIsFinishedByTheNextCommand) {
    installAll();
    Folders folders = Folders::forHome(home(), home() + "/Documents");
    folders.content = readSystemLink(folders);
    const std::string to = home() + "/Moved";
    const MovePlan plan = planLibraryMove(folders, to);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MoveHooks hooks;
        hooks.stage = [](MoveStage at) {
            if (at == MoveStage::committed)
                ::raise(SIGKILL);
        };
        moveLibrary(folders, plan, hooks);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readSystemLink(folders), to);

    const CliResult next = run({"library", "verify"});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_THAT(next.out,
                HasSubstr("An interrupted move of the sound library was finished: it is in [" + to + "].\n"));
    EXPECT_FALSE(pathExists(defaultLibrary()));
    EXPECT_FALSE(pathExists(home() + "/Music/Korvane3/" + kMoveJournalName));
    expectInstallsGoTo(to);
}

TEST_F(CliLibraryTest, VerifyFindsRepairsAndReports) {
    installAll();
    const CliResult intact = run({"library", "verify"});
    EXPECT_EQ(intact.status, 0) << intact.out << intact.err;
    EXPECT_THAT(intact.out, HasSubstr("0SD: 2 files, all intact\n"));
    EXPECT_THAT(intact.out, HasSubstr("1KORVAU: 1 files, all intact\n"));

    ::unlink(kick(defaultLibrary()).c_str());
    ::truncate(componentsFile().c_str(), 10);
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
