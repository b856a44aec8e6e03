/*
 * Checks copying the two AAX bundles from the staging folder to the system's AAX folder and
 * removing the product's bundle again. The fixture stages tiny bundles, and the tests pass them
 * through CopyAAX1 and DeleteAAX with a runner double that records the privileged calls. The
 * results are then read from the folder, from the recorded calls, or from the AaxError and the
 * log.
 */
#include "install/aax_copy.h"

#include "install_fixture.h"
#include "local/activity_log.h"
#include "local/file_io.h"
#include "testkit/privileged_runner_double.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

class AaxCopyTest : public InstallTest {
protected:
    // The bundle's one file has the bundle's own name and holds that name as its contents, so a
    // copy can be recognised by reading it.
    void makeBundle(const std::string& name) {
        ASSERT_TRUE(makeDirs(folders_.staging + "/" + name + "/Contents/MacOS"));
        writeFileAtomic(folders_.staging + "/" + name + "/Contents/MacOS/" + name, name);
    }
    // The removal of the product's bundle as the copy left it.
    AaxRemoval productBundleRemoval() const {
        // Files come first, then folders from the deepest up: a folder is removed only when it is
        // empty, so the bundle itself has to be last.
        const std::string bundle = folders_.aaxSystem + "/Korvane.aaxplugin";
        return {{bundle + "/Contents/MacOS/Korvane.aaxplugin"},
                {bundle + "/Contents/MacOS", bundle + "/Contents", bundle}};
    }
};

TEST_F(AaxCopyTest, CopyCommandsAreArgumentVectors) {
    // Both bundles go in one command, which keeps the copy to one prompt. With -t, cp takes the
    // AAX folder as an existing directory and does not create it.
    EXPECT_EQ(copyAaxCommands(folders_),
              (std::vector<platform::CommandLine>{{"cp", "-R", "-t", folders_.aaxSystem,
                                                   folders_.staging + "/Korvane.aaxplugin",
                                                   folders_.staging + "/blendQ6.aaxplugin"}}));
    // The removal names each path as an argument of its own, never in a shell line.
    const std::string bundle = folders_.aaxSystem + "/Korvane.aaxplugin";
    // Quotes, a command substitution, a semicolon and backticks would each mean something to a
    // shell. As an argument the path must come back unchanged and in one piece.
    const std::string odd = bundle + "/Contents/it's \"$(rm -rf x)\"; `y`";
    const std::vector<platform::CommandLine> removal =
        removeAaxCommands(folders_, {{odd}, {bundle + "/Contents", bundle}});
    ASSERT_EQ(removal.size(), 1u);
    // Where the helper program lies depends on the build, so its path is checked by its ending and
    // by its existence, and the arguments after it exactly.
    EXPECT_TRUE(removal[0][0].ends_with("/km-aax-remove")) << removal[0][0];
    EXPECT_TRUE(fileExists(removal[0][0])) << removal[0][0];
    EXPECT_EQ(std::vector<std::string>(removal[0].begin() + 1, removal[0].end()),
              (std::vector<std::string>{folders_.aaxSystem, "--files", odd, "--folders", bundle + "/Contents",
                                        bundle}));
}

TEST_F(AaxCopyTest, EachRoutineAsksForAdministratorRightsOnce) {
    struct Case {
        const char* name;
        std::vector<const char*> bundles; // in the staging folder
        bool copied;
    };
    const Case cases[] = {
        {"both bundles", {"Korvane.aaxplugin", "blendQ6.aaxplugin"}, true},
        {"second bundle missing", {"Korvane.aaxplugin"}, false},
    };
    for (const Case& c : cases) {
        // Without the emptied staging folder, blendQ6 from the first case would still be there and
        // the second copy would succeed. The fresh double starts the list of calls at zero again.
        ASSERT_TRUE(removeTree(folders_.staging));
        for (const char* bundle : c.bundles)
            makeBundle(bundle);
        runner_ = platform::PrivilegedRunnerDouble();
        bool threw = false;
        try {
            CopyAAX1(folders_, runner_, log_);
        } catch (const AaxError&) {
            threw = true;
        }
        // In the second case cp copies Korvane, then fails on the missing blendQ6. The copy
        // therefore throws although the first bundle is in place.
        EXPECT_EQ(threw, !c.copied) << c.name;
        EXPECT_TRUE(dirExists(folders_.aaxSystem + "/Korvane.aaxplugin")) << c.name;
        EXPECT_EQ(dirExists(folders_.aaxSystem + "/blendQ6.aaxplugin"), c.copied) << c.name;

        // The removal has to work after a half-finished copy as well.
        DeleteAAX(folders_, runner_, productBundleRemoval(), log_);
        // Each privileged process is one prompt: one for the copy, one for the removal.
        ASSERT_EQ(runner_.calls().size(), 2u) << c.name;
        // The inner size is the number of command lines within one privileged call.
        EXPECT_EQ(runner_.calls()[0].size(), 1u) << c.name;
        EXPECT_EQ(runner_.calls()[1].size(), 1u) << c.name;
        // DeleteAAX leaves this bundle alone. Left over from the first case, it would make the
        // next one look copied.
        removeTree(folders_.aaxSystem + "/blendQ6.aaxplugin");
    }
}

TEST_F(AaxCopyTest, CopiesAHomePathWithQuotesExactly) {
    // A home folder whose name would break any shell line.
    folders_.staging = root_ + "/o'neil \"x\" a\\b; rm -rf x/KorvaneInstall";
    // makeBundle creates the odd parent folders as well, so the special characters are in both
    // source paths of the copy command.
    makeBundle("Korvane.aaxplugin");
    makeBundle("blendQ6.aaxplugin");
    CopyAAX1(folders_, runner_, log_);
    EXPECT_EQ(readWholeFile(folders_.aaxSystem + "/Korvane.aaxplugin/Contents/MacOS/Korvane.aaxplugin"),
              "Korvane.aaxplugin");
    EXPECT_EQ(readWholeFile(folders_.aaxSystem + "/blendQ6.aaxplugin/Contents/MacOS/blendQ6.aaxplugin"),
              "blendQ6.aaxplugin");
}

TEST_F(AaxCopyTest, AMissingAaxFolderFailsInsteadOfTakingTheBundlesPlace) {
    makeBundle("Korvane.aaxplugin");
    makeBundle("blendQ6.aaxplugin");
    // Both bundles are staged, so the missing target is the one thing that can make this copy
    // fail.
    ASSERT_TRUE(removeTree(folders_.aaxSystem));
    EXPECT_THROW(CopyAAX1(folders_, runner_, log_), AaxError);
    EXPECT_FALSE(pathExists(folders_.aaxSystem));
}

TEST_F(AaxCopyTest, FailuresCarryTheirMessages) {
    makeBundle("Korvane.aaxplugin");
    try {
        CopyAAX1(folders_, runner_, log_);
        FAIL() << "copy without blendQ6 succeeded";
    } catch (const AaxError& e) {
        EXPECT_STREQ(e.what(), "Could not install Korvane AAX Plugin!");
    }
    // The first bundle stays copied; nothing is rolled back.
    EXPECT_TRUE(dirExists(folders_.aaxSystem + "/Korvane.aaxplugin"));

    // The first removal deletes the bundle, and the second finds nothing and still succeeds. The
    // third throws on the refused prompt although nothing is left to delete.
    DeleteAAX(folders_, runner_, productBundleRemoval(), log_);
    EXPECT_FALSE(pathExists(folders_.aaxSystem + "/Korvane.aaxplugin"));
    // What is gone already is no failure; a refused prompt is.
    DeleteAAX(folders_, runner_, productBundleRemoval(), log_);
    runner_.refuse = true;
    try {
        DeleteAAX(folders_, runner_, productBundleRemoval(), log_);
        FAIL() << "a refused removal succeeded";
    } catch (const AaxError& e) {
        EXPECT_STREQ(e.what(), "Could not remove Korvane AAX Plugin!");
    }

    // Now both bundles are staged again, so the refusal alone fails the copy, and nothing may have
    // reached the AAX folder.
    makeBundle("blendQ6.aaxplugin");
    EXPECT_THROW(CopyAAX1(folders_, runner_, log_), AaxError);
    EXPECT_FALSE(pathExists(folders_.aaxSystem + "/Korvane.aaxplugin"));
    // One failed copy, two removals, a refused removal and a refused copy: refused calls are
    // counted too.
    EXPECT_EQ(runner_.calls().size(), 5u);
}

// The removal command's complaint reaches neither the program's own standard
// error nor the user unasked: it goes to the log, and with a failure into the
// error's detail.
TEST_F(AaxCopyTest, WhatTheCommandsSayGoesToTheLogAndTheError) {
    const std::string logPath = root_ + "/program-log.txt";
    ActivityLog log;
    log.open(logPath);
    // A link where a file of the bundle was: refused, and said.
    const std::string bundle = folders_.aaxSystem + "/Korvane.aaxplugin";
    ASSERT_TRUE(makeDirs(bundle));
    // The link's target is not created in this test; being a link is enough for the path to be
    // refused.
    std::filesystem::create_symlink(root_ + "/elsewhere", bundle + "/Korvane");
    // Stays empty if DeleteAAX does not throw, and then the check of its start fails.
    std::string detail;
    try {
        DeleteAAX(folders_, runner_, {{bundle + "/Korvane"}, {bundle}}, log);
    } catch (const AaxError& e) {
        detail = e.detail();
    }
    // Closed before it is read back, so the file holds the whole entry.
    log.close();
    EXPECT_TRUE(detail.starts_with("km-aax-remove: ")) << detail;
    EXPECT_NE(detail.find("Korvane.aaxplugin/Korvane"), std::string::npos) << detail;
    const std::string logged = readWholeFile(logPath);
    // The command's complaint stands in brackets within the entry, with the closing bracket right
    // before the final line break.
    EXPECT_TRUE(logged.starts_with("Privileged command output [km-aax-remove: ")) << logged;
    EXPECT_TRUE(logged.ends_with("]\n")) << logged;
    EXPECT_FALSE(programLog().isOpen()); // the log handed in, not the program's
}

TEST_F(AaxCopyTest, RemovalLeavesTheCompanionBundle) {
    makeBundle("Korvane.aaxplugin");
    makeBundle("blendQ6.aaxplugin");
    CopyAAX1(folders_, runner_, log_);
    // Both bundles arrived by the same copy command, but the removal lists paths of Korvane alone,
    // so blendQ6 has to survive.
    DeleteAAX(folders_, runner_, productBundleRemoval(), log_);
    EXPECT_FALSE(pathExists(folders_.aaxSystem + "/Korvane.aaxplugin"));
    EXPECT_TRUE(dirExists(folders_.aaxSystem + "/blendQ6.aaxplugin"));
}

} // namespace
} // namespace km::test
