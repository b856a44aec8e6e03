/*
 * Runs the start-up steps on real files under a temporary home and compares the resulting bytes,
 * flags and error texts. The steps share one Folders value: prepareDataFolders creates the data
 * folder and sets firstRun in it, and the steps that write into that folder need it to exist. A
 * test therefore calls prepareDataFolders first, or lets put() create the parent folder. Failures
 * are compared as whole messages through sideFileErrorOf.
 */
#include "local/side_files.h"

#include "local/file_io.h"
#include "testkit/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace km {
namespace {

// The UTF-8 byte order mark. The default link file and the plugin settings are written with it,
// and a link file is read with or without it.
const std::string kMark = "\xEF\xBB\xBF";
// The one text for every failure of the link file, whatever the cause.
const std::string kSystemLinkError = "Error initializing installer. Please contact tech support!";

// The message of the SideFileError that `step` throws.
template <typename Step> std::string sideFileErrorOf(Step step, const Folders& folders) {
    // Only SideFileError is turned into text; any other exception leaves the helper and fails the
    // test. A step that succeeds gives "no error", which matches none of the expected messages.
    try {
        step(folders);
    } catch (const SideFileError& e) {
        return e.what();
    }
    return "no error";
}

// A temporary home with its own Documents folder and AAX folder.
class SideFilesTest : public test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        folders_ = Folders::forHome(dir_ + "/home", dir_ + "/home/Documents");
        // Kept inside the temporary folder and not created here, so a test starts without an AAX
        // folder and the real one plays no part.
        folders_.aaxSystem = dir_ + "/aax";
        // Only the home is made. The data folder is still missing, which is what makes the next
        // prepareDataFolders a first start or a migration.
        ASSERT_TRUE(makeDirs(folders_.home));
    }
    void put(const std::string& path, const std::string& bytes) {
        // The parent is the text before the last slash, so the path needs one. A failed ASSERT
        // here leaves only put(), not the test that called it.
        ASSERT_TRUE(makeDirs(path.substr(0, path.rfind('/'))));
        writeFileAtomic(path, bytes);
    }

    Folders folders_;
};

TEST_F(SideFilesTest, FirstStartCreatesTheFoldersAndSetsTheFirstRunFlag) {
    prepareDataFolders(folders_);
    EXPECT_TRUE(folders_.firstRun);
    EXPECT_TRUE(dirExists(folders_.data));
    EXPECT_TRUE(dirExists(folders_.installer));
    // Staging is not part of prepareDataFolders; it appears only with its own call below.
    EXPECT_FALSE(dirExists(folders_.staging));
    prepareStagingFolder(folders_);
    EXPECT_TRUE(dirExists(folders_.staging));

    // The next start is no longer a first run.
    Folders again = folders_;
    // The copy still carries firstRun = true from the first call, so the false below proves that
    // the flag is cleared, not merely left unset.
    prepareDataFolders(again);
    EXPECT_FALSE(again.firstRun);
}

TEST_F(SideFilesTest, MigrationCopiesTheThreeFilesAndLeavesThePreviousFolderAlone) {
    // With a previous folder and no data folder yet, prepareDataFolders copies instead of starting
    // empty. The install record keeps its place in the Installer subfolder.
    const std::string& prev = folders_.previousData;
    put(prev + "/sllink.txt", "/Volumes/Sounds\n");
    put(prev + "/korvane3.ini", "[General]\nOHL=3\n");
    put(prev + "/Installer/installed.dat", "[Packages]\n2MACVST=1.2\n");
    put(prev + "/bq6.mmf", "not copied");
    put(prev + "/Installer/log.txt", "not copied");

    prepareDataFolders(folders_);

    // Migrated data means the user is not new, so this does not count as a first run.
    EXPECT_FALSE(folders_.firstRun);
    EXPECT_EQ(readWholeFile(folders_.systemLinkPath()), "/Volumes/Sounds\n");
    EXPECT_EQ(readWholeFile(folders_.pluginSettingsPath()), "[General]\nOHL=3\n");
    EXPECT_EQ(readWholeFile(folders_.installRecordPath()), "[Packages]\n2MACVST=1.2\n");
    EXPECT_FALSE(pathExists(folders_.bq6Path()));
    EXPECT_FALSE(pathExists(folders_.logPath()));
    EXPECT_EQ(readWholeFile(prev + "/sllink.txt"), "/Volumes/Sounds\n");
    EXPECT_EQ(readWholeFile(prev + "/Installer/installed.dat"), "[Packages]\n2MACVST=1.2\n");
}

TEST_F(SideFilesTest, MigrationSkipsFilesThePreviousFolderLacks) {
    // One of the three files is enough to make this a migration; the other two are passed over
    // without an error.
    put(folders_.previousData + "/korvane3.ini", "[General]\n");
    prepareDataFolders(folders_);
    EXPECT_FALSE(folders_.firstRun);
    EXPECT_TRUE(dirExists(folders_.installer));
    EXPECT_EQ(readWholeFile(folders_.pluginSettingsPath()), "[General]\n");
    EXPECT_FALSE(pathExists(folders_.systemLinkPath()));
    EXPECT_FALSE(pathExists(folders_.installRecordPath()));
}

TEST_F(SideFilesTest, NoMigrationWhenTheDataFolderExists) {
    put(folders_.previousData + "/sllink.txt", "/old\n");
    put(folders_.previousData + "/korvane3.ini", "[General]\n");
    // put() creates the data folder on its way to this file, and the existence of that folder is
    // what rules out the migration.
    put(folders_.pluginSettingsPath(), "[Mine]\n");

    prepareDataFolders(folders_);

    EXPECT_FALSE(folders_.firstRun);
    EXPECT_FALSE(pathExists(folders_.systemLinkPath()));
    EXPECT_EQ(readWholeFile(folders_.pluginSettingsPath()), "[Mine]\n");
}

TEST_F(SideFilesTest, MigrateFileOverwritesTheTarget) {
    put(folders_.previousData + "/sllink.txt", "new");
    // The old text is longer than the new one, so bytes left over from it would show in the
    // comparison.
    put(folders_.systemLinkPath(), "old, longer");
    MigrateFile(folders_, "sllink.txt");
    EXPECT_EQ(readWholeFile(folders_.systemLinkPath()), "new");
}

TEST_F(SideFilesTest, AaxHostPresentFollowsTheAaxFolder) {
    detectAaxHost(folders_);
    EXPECT_FALSE(folders_.aaxHostPresent);
    ASSERT_TRUE(makeDirs(folders_.aaxSystem));
    // The flag holds what was found at the last call, so a folder made later is seen only after
    // detecting again.
    detectAaxHost(folders_);
    EXPECT_TRUE(folders_.aaxHostPresent);
}

TEST_F(SideFilesTest, SystemLinkFileIsCreatedWithTheDefaultLineWhenMissing) {
    prepareDataFolders(folders_);
    // The default line is stored with its ~ and expanded only in the returned path, so the file
    // does not depend on where the home is.
    EXPECT_EQ(readSystemLink(folders_), folders_.home + "/Library/Application Support/Korvane3");
    EXPECT_EQ(readWholeFile(folders_.systemLinkPath()), kMark + "~/Library/Application Support/Korvane3\n");
}

TEST_F(SideFilesTest, SystemLinkFileFirstLineGivesTheContentFolder) {
    const std::string home = folders_.home;
    struct Case {
        const char* name;
        std::string bytes;
        std::string content;
    };
    // The first line counts, without its line break and trailing blanks. A ~ stands for the home
    // only when alone or before a slash, so "~x/Sounds" is a relative name and goes below the
    // home. "  /a b" starts with a blank, not a slash, and is relative too. A line with nothing
    // left gives the default folder. The UTF-16 cases pass their length, 14 and 10 bytes, because
    // the text holds zero bytes; their E4 comes back as the UTF-8 pair C3 A4.
    const Case cases[] = {
        {"plain", "/Volumes/Sounds\n/second\n", "/Volumes/Sounds"},
        {"no line break", "/Volumes/Sounds", "/Volumes/Sounds"},
        {"~ only when leading", "~/Sounds/~x\r\n", home + "/Sounds/~x"},
        {"~ alone", "~\n", home},
        {"~ as the start of a name", "~x/Sounds\n", home + "/~x/Sounds"},
        {"~ outside home", "/media/lib~2\n", "/media/lib~2"},
        {"relative: in the home folder, not the current one", "rel/lib\n", home + "/rel/lib"},
        {"trailing spaces and tabs dropped", "/x/lib \t  \r\nnext", "/x/lib"},
        {"trailing blanks after ~", "~/lib\t\n", home + "/lib"},
        {"inner and leading blanks stay", "  /a b \t\r\nnext", home + "/  /a b"},
        {"empty first line", "\n/second\n", home + "/Library/Application Support/Korvane3"},
        {"blank first line", " \t\r\n/second\n", home + "/Library/Application Support/Korvane3"},
        {"UTF-8 mark", kMark + "~/K\xC3\xA4\n", home + "/K\xC3\xA4"},
        {"UTF-16 LE", std::string("\xFF\xFE~\0/\0\xE4\0\r\0\n\0x\0", 14), home + "/\xC3\xA4"},
        {"UTF-16 BE", std::string("\xFE\xFF\0~\0/\0\xE4\0\n", 10), home + "/\xC3\xA4"},
    };
    for (const auto& c : cases) {
        put(folders_.systemLinkPath(), c.bytes);
        EXPECT_EQ(readSystemLink(folders_), c.content) << c.name;
        EXPECT_EQ(readWholeFile(folders_.systemLinkPath()), c.bytes)
            << c.name << ": the file is never rewritten";
    }
}

TEST_F(SideFilesTest, SystemLinkFileErrorsGiveTheOneMessage) {
    struct Case {
        const char* name;
        std::string bytes;
        bool asFolder;
    };
    // A file without any text is an error, unlike a file whose first line is empty: "" fails,
    // while "\n/second\n" gives the default folder.
    const Case cases[] = {
        {"empty file", "", false},
        {"only a mark", kMark, false},
        {"only a UTF-16 mark", "\xFF\xFE", false},
        {"a folder in its place", "", true},
    };
    for (const auto& c : cases) {
        // The cases share one path, so the file of the case before has to go before a folder can
        // take its place.
        removeTree(folders_.systemLinkPath());
        if (c.asFolder)
            ASSERT_TRUE(makeDirs(folders_.systemLinkPath()));
        else
            put(folders_.systemLinkPath(), c.bytes);
        EXPECT_EQ(sideFileErrorOf(readSystemLink, folders_), kSystemLinkError) << c.name;
    }
}

TEST_F(SideFilesTest, SystemLinkFileThatCannotBeWrittenGivesTheOneMessage) {
    // The data folder was never created, so the default file cannot be written.
    EXPECT_EQ(sideFileErrorOf(readSystemLink, folders_), kSystemLinkError);
}

std::string zeros(std::size_t n) {
    return std::string(n, '\0');
}

TEST_F(SideFilesTest, Bq6FileHoldsExactly65564ZeroBytesWhateverItHeldBefore) {
    prepareDataFolders(folders_);
    const std::string path = folders_.bq6Path();
    // Three starting points: no file (the empty string removes it), one shorter than 65564 bytes
    // that has to grow, and one of 200000 bytes that has to be cut.
    const std::string before[] = {"", "short", std::string(200000, 'x')};
    for (const auto& old : before) {
        if (old.empty())
            removeTree(path);
        else
            put(path, old);
        initBq6File(folders_);
        EXPECT_EQ(readWholeFile(path), zeros(65564)) << old.size() << " bytes before";
    }
}

TEST_F(SideFilesTest, Bq6FileIsRewrittenInPlace) {
    prepareDataFolders(folders_);
    const std::string path = folders_.bq6Path();
    put(path, "old");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    initBq6File(folders_);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The same inode means the file was written in place and not replaced by a new one under its
    // name, so a program that has it open goes on seeing the current content.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_size, 65564);
}

TEST_F(SideFilesTest, NewBq6FileGetsReadWriteForAllLessTheUmask) {
    prepareDataFolders(folders_);
    // 0666 less 027 leaves 0640: the group loses write, others lose everything. The umask belongs
    // to the whole process, so it is put back before the checks.
    mode_t old = ::umask(027);
    initBq6File(folders_);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(folders_.bq6Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SideFilesTest, Bq6FileThatCannotBeOpenedGivesTheExactMessage) {
    prepareDataFolders(folders_);
    const std::string path = folders_.bq6Path();
    ASSERT_TRUE(makeDirs(path)); // fails for root too, unlike permission bits
    // The path appears twice, once from the outer message and once from the failed open, followed
    // by the system's own error text.
    EXPECT_EQ(sideFileErrorOf(initBq6File, folders_),
              "Cannot init BQ6 file [" + path + "] Cannot open file \"" + path + "\". Is a directory");
}

TEST_F(SideFilesTest, ReadOnlyBq6FileGivesTheExactMessage) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root";
    prepareDataFolders(folders_);
    const std::string path = folders_.bq6Path();
    put(path, "keep");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(sideFileErrorOf(initBq6File, folders_),
              "Cannot init BQ6 file [" + path + "] Cannot open file \"" + path + "\". Permission denied");
    // The refused open must leave the old content as it was.
    EXPECT_EQ(readWholeFile(path), "keep");
}

TEST_F(SideFilesTest, PluginSettingsAreForcedAndEverythingElseKept) {
    prepareDataFolders(folders_);
    const std::string path = folders_.pluginSettingsPath();
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    // An empty "before" means no file. In the second case [general] is matched without regard to
    // case: ohl=3 becomes OHL=15 and OWL=1 becomes OWL=0 where they stand, and the missing OOW and
    // UseLOD go to the end of that section. Skin, Zoom and the other sections keep their values
    // and order, the comment line is not written back, and a blank line follows each section.
    const Case cases[] = {
        {"missing file", "", "[General]\nOWL=0\nOOW=2\nOHL=15\nUseLOD=0\n\n"},
        {"existing keys keep their place",
         "; user settings\n[Audio]\nRate=48000\n[general]\nSkin=Dark\nohl=3\nOWL=1\nZoom=2\n[View]\nx=1\n",
         "[Audio]\nRate=48000\n\n[general]\nSkin=Dark\nOHL=15\nOWL=0\nZoom=2\nOOW=2\nUseLOD=0\n\n[View]\nx="
         "1\n\n"},
        {"missing section appended", "[View]\nx=1\n",
         "[View]\nx=1\n\n[General]\nOWL=0\nOOW=2\nOHL=15\nUseLOD=0\n\n"},
    };
    for (const auto& c : cases) {
        removeTree(path);
        if (!c.before.empty())
            put(path, c.before);
        forcePluginSettings(folders_);
        EXPECT_EQ(readWholeFile(path), kMark + c.after) << c.name;
    }
}

} // namespace
} // namespace km
