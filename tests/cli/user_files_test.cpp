// The rule every operation that rewrites or removes files follows, as one
// table through the real command line: whatever the layout of the user's
// folders, each file of the user's is still in place and byte-identical
// afterwards (or the operation refused with exit 2), the library named in
// sllink.txt is complete, and no temporary file of the manager is left.
// Rows are operations, columns are layouts.
#include "tests/cli/cli_fixture.h"
#include "tests/cli/user_files.h"

#include "local/file_io.h"

#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <tuple>

namespace km::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

enum class Operation { verifyRepair, uninstall, listWithStalePartials, installKilledAndRunAgain };
enum class Layout {
    standard,        // the default library
    documents,       // sllink.txt names ~/Documents, full of the user's files
    home,            // sllink.txt names ~
    linkedLibrary,   // sllink.txt names ~/MyLib, a link to a folder elsewhere
    linkedSubfolder, // the library's Styles replaced by a link to ~/MyStyles
    stereoMarks,     // a library path with " _s" and " CS"
    tildeInName,     // a "~" inside a folder name
};

using Cell = std::tuple<Operation, Layout>;

std::string nameOf(Operation operation) {
    switch (operation) {
    case Operation::verifyRepair:
        return "VerifyRepair";
    case Operation::uninstall:
        return "Uninstall";
    case Operation::listWithStalePartials:
        return "ListWithStalePartials";
    case Operation::installKilledAndRunAgain:
        return "InstallKilledAndRunAgain";
    }
    return {};
}

std::string nameOf(Layout layout) {
    switch (layout) {
    case Layout::standard:
        return "Default";
    case Layout::documents:
        return "Documents";
    case Layout::home:
        return "Home";
    case Layout::linkedLibrary:
        return "LinkedLibrary";
    case Layout::linkedSubfolder:
        return "LinkedSubfolder";
    case Layout::stereoMarks:
        return "StereoMarksInPath";
    case Layout::tildeInName:
        return "TildeInFolderName";
    }
    return {};
}

const std::string kKick = "Sounds/Kit1/Kick.wav";
const std::string kSnare = "Sounds/Kit1/Snare _s CS 01.wav";
const std::string kSnareTwin = "Sounds/Kit1/Snare _c 01.wav";

class UserFilesTest : public CliFixture, public ::testing::WithParamInterface<Cell> {
protected:
    void SetUp() override {
        usePackages({
            {"0SD",
             "Korvane Sounds",
             "1.0.0",
             "2 MB",
             {{"Sounds/Kit1/Kick.WAV", noise(6000, 1)},
              {kSnare, noise(4000, 5)},
              {"kv3.ini", "[Sound]\nKit=1\n"}},
             std::nullopt,
             {}},
            {"00AS",
             "Korvane Styles",
             "1.0.0",
             "1 MB",
             {{"Styles/Bossa.kvs", noise(3000, 6)}, {"Styles/Samba.kvs", noise(3000, 7)}},
             std::nullopt,
             {}},
            {"1KORVAU",
             "Korvane AU",
             "1.0.0",
             "3 MB",
             {{"Korvane.component/Contents/MacOS/Korvane", noise(100'000, 2)}},
             std::nullopt,
             {}},
        });
    }

    std::string dataFolder() const { return home() + "/Music/Korvane3"; }
    std::string outside() const { return fs::path(home()).parent_path().string(); }

    void writeSystemLink(const std::string& line) { writeSystemLinkFile(dataFolder(), line); }

    // The content folder the manager works on, as its log names it.
    std::string libraryFromLog() const { return libraryNamedInLog(logPath()); }

    // What the layout needs before the first install.
    void prepare(Layout layout) {
        switch (layout) {
        case Layout::standard:
        case Layout::linkedSubfolder:
            break;
        case Layout::documents:
            mine_.plant(home() + "/Documents/thesis.txt", "chapter one");
            mine_.plant(home() + "/Documents/Sounds/my take.wav", noise(500, 20));
            writeSystemLink("~/Documents");
            break;
        case Layout::home:
            writeSystemLink("~");
            break;
        case Layout::linkedLibrary:
            makeDirs(outside() + "/Real Library");
            mine_.plantLink(home() + "/MyLib", outside() + "/Real Library");
            writeSystemLink("~/MyLib");
            break;
        case Layout::stereoMarks:
            // The folder whose name a twin rule over the whole path would give.
            mine_.plant(home() + "/Old _ctuff Drums/" + kKick, "the user's own kick");
            mine_.plant(home() + "/Old _ctuff Drums/Styles/notes.txt", "my notes");
            writeSystemLink("~/Old _stuff CS Drums");
            break;
        case Layout::tildeInName:
            mine_.plant(home() + "/lib~2/mine.txt", "mine");
            writeSystemLink("~/lib~2");
            break;
        }
    }

    // The user's files everywhere the operation can reach. Product files
    // that the user then changed are the user's, except where the operation
    // is there to rewrite them: a repair of the library, a new install (which
    // replaces the files of its package wherever they are).
    void plantAround(Layout layout, Operation operation) {
        const std::string lib = library_;
        const bool changedCount =
            operation == Operation::uninstall || operation == Operation::listWithStalePartials;
        auto plantChanged = [&](bool counts, const std::string& path, const std::string& contents) {
            if (counts)
                mine_.plant(path, contents);
            else
                writeFileAtomic(path, contents);
        };
        if (layout == Layout::linkedSubfolder) {
            removeTree(lib + "/Styles");
            const std::string styles = home() + "/MyStyles";
            makeDirs(styles);
            // Behind a link: not even a repair may write there.
            plantChanged(operation != Operation::installKilledAndRunAgain, styles + "/Bossa.kvs",
                         "the user's own Bossa");
            mine_.plant(styles + "/mine.kvs", "my style");
            mine_.plantLink(lib + "/Styles", styles);
        } else {
            mine_.plant(lib + "/Styles/mine.kvs", "my style");
            plantChanged(changedCount, lib + "/Styles/Samba.kvs", "my edited Samba");
        }
        plantChanged(changedCount, lib + "/kv3.ini", "[Sound]\nKit=7\n");
        mine_.plant(lib + "/my notes.txt", "notes");
        mine_.plant(lib + "/Sounds/my take.wav", noise(700, 21));
        mine_.plant(lib + "/Sounds/Kit1/my snare.wav", noise(300, 22));
        mine_.plant(lib + "/korvane3.ini", "[General]\nmine=1\n");
        mine_.plant(lib + "/bq6.mmf", "not zeros");
        mine_.plant(lib + " backup/take.wav", noise(200, 23));
        mine_.plant(home() + "/SharedSamples/loop.wav", noise(400, 24));
        mine_.plantLink(lib + "/Shared", home() + "/SharedSamples");
        mine_.plant(dataFolder() + "/My Recording.wav", noise(900, 25));
        mine_.plant(installer() + "/notes.txt", "the user's notes");
        mine_.plant(stagingFolder() + "/readme.txt", "the user's readme");
        mine_.plant(stagingFolder() + "/x.qxp3.partial/inside.wav", noise(100, 26));
        mine_.plant(home() + "/Desktop/todo.txt", "todo");
    }

    void expectNothingOfTheUsersLost() {
        for (const std::string& line : mine_.lost())
            ADD_FAILURE() << line;
        for (const std::string& folder : {home(), outside() + "/Real Library"})
            for (const std::string& file : temporaryFilesBelow(folder))
                ADD_FAILURE() << "temporary file left: " << file;
    }

    // The library sllink.txt names holds the product's files as served.
    void expectCompleteLibrary() {
        EXPECT_EQ(readWholeFile(library_ + "/" + kKick), noise(6000, 1));
        EXPECT_EQ(readWholeFile(library_ + "/" + kSnare), noise(4000, 5));
        EXPECT_TRUE(fileExists(library_ + "/" + kSnareTwin));
    }

    UserFiles mine_;
    std::string library_;
};

TEST_P(UserFilesTest, EveryFileOfTheUsersStaysAndNoTemporaryFileIsLeft) {
    const auto [operation, layout] = GetParam();
    prepare(layout);
    const CliResult installed = run({"install", "--all"}, kWithKey);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    library_ = libraryFromLog();
    ASSERT_FALSE(library_.empty());
    expectCompleteLibrary();

    switch (operation) {
    case Operation::verifyRepair: {
        plantAround(layout, operation);
        ::unlink((library_ + "/" + kKick).c_str());
        writeFileAtomic(library_ + "/Sounds/Kit1/.km0123456789ab.tmp", "a write a kill cut short");
        const CliResult verified = run({"library", "verify", "--repair"});
        // Files behind a link are reported as not repaired.
        EXPECT_EQ(verified.status, layout == Layout::linkedSubfolder ? 1 : 0) << verified.out << verified.err;
        EXPECT_THAT(verified.out, HasSubstr("missing [" + library_ + "/" + kKick + "]: repaired"));
        expectCompleteLibrary();
        break;
    }
    case Operation::uninstall: {
        plantAround(layout, operation);
        // An AAX removal that fails first (the prompt cancelled): the next
        // Uninstall still finds the library and what is the product's in it.
        ASSERT_TRUE(makeDirs(systemFolder() + "/AAX/Korvane.aaxplugin"));
        const CliResult failed = run({"uninstall", "--yes"}, {{"KM_TEST_PRIVILEGED_REFUSES", "1"}});
        EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
        EXPECT_THAT(failed.err, HasSubstr("Could not remove Korvane AAX Plugin!"));
        const CliResult uninstalled = run({"uninstall", "--yes"});
        EXPECT_EQ(uninstalled.status, 0) << uninstalled.out << uninstalled.err;
        EXPECT_THAT(uninstalled.out, HasSubstr("Korvane has been uninstalled.\n"));
        // The files the user changed are kept and counted.
        EXPECT_THAT(uninstalled.out, HasSubstr(" that you changed ")) << uninstalled.out;
        // What the product installed and nobody changed is gone.
        EXPECT_FALSE(pathExists(library_ + "/" + kKick));
        EXPECT_FALSE(pathExists(library_ + "/" + kSnareTwin));
        EXPECT_FALSE(pathExists(componentsFile()));
        break;
    }
    case Operation::listWithStalePartials: {
        plantAround(layout, operation);
        // A partial no offered package can resume is the manager's own.
        writeFileAtomic(stagingFolder() + "/1GONE.qxp3.partial", "part");
        writeFileAtomic(stagingFolder() + "/1GONE.qxp3.partial.info", "Version=1.0\nLength=9\nETag=\"e\"\n");
        mine_.plant(home() + "/Elsewhere/target.wav", noise(100, 27));
        ASSERT_EQ(::symlink((home() + "/Elsewhere/target.wav").c_str(),
                            (stagingFolder() + "/1LINK.qxp3.partial").c_str()),
                  0);
        const CliResult listed = run({"list"}, kWithKey);
        EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
        EXPECT_FALSE(pathExists(stagingFolder() + "/1GONE.qxp3.partial"));
        expectCompleteLibrary();
        break;
    }
    case Operation::installKilledAndRunAgain: {
        plantAround(layout, operation);
        // What an earlier kill left: cut writes in the folders installs write to.
        writeFileAtomic(library_ + "/Sounds/Kit1/.km0123456789ab.tmp", noise(1000, 28));
        writeFileAtomic(fs::path(componentsFile()).parent_path().string() + "/.km00000000beef.tmp", "cut");
        writeRecord({});
        ::unlink(logPath().c_str());
        auto killed = start({"install", "--all"}, kWithKey);
        // Killed once it writes files (or wherever it has got to by then).
        waitFor(
            20s,
            [&] {
                return fileExists(logPath()) &&
                       readWholeFile(logPath()).find("Installing [") != std::string::npos;
            },
            std::chrono::milliseconds(1));
        killed->signal(SIGKILL);
        ASSERT_TRUE(killed->wait(30s).has_value());
        writeRecord({});
        const CliResult again = run({"install", "--all"}, kWithKey);
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        expectCompleteLibrary();
        break;
    }
    }
    expectNothingOfTheUsersLost();
}

INSTANTIATE_TEST_SUITE_P(Rule, UserFilesTest,
                         ::testing::Combine(::testing::Values(Operation::verifyRepair, Operation::uninstall,
                                                              Operation::listWithStalePartials,
                                                              Operation::installKilledAndRunAgain),
                                            ::testing::Values(Layout::standard, Layout::documents,
                                                              Layout::home, Layout::linkedLibrary,
                                                              Layout::linkedSubfolder, Layout::stereoMarks,
                                                              Layout::tildeInName)),
                         [](const auto& param) {
                             return nameOf(std::get<0>(param.param)) + "_" + nameOf(std::get<1>(param.param));
                         });

} // namespace
} // namespace km::test
