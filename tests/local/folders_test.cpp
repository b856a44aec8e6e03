/*
 * Checks how the set of folders is built, from two given paths and from the process environment.
 * fromEnvironment takes the home folder from HOME and the documents folder from user-dirs.dirs,
 * and the data folders follow from these two. The environment is shared by the whole process, so
 * the fixture records each old value before a change and restores it after the test.
 */
#include "local/folders.h"

#include "local/file_io.h"
#include "testkit/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace km {
namespace {

TEST(FoldersTest, EveryPathDerivesFromHomeAndDocuments) {
    // previousData lies under the documents folder and data under Music in the home folder, so
    // moving the documents changes the first and not the second.
    Folders f = Folders::forHome("/h", "/h/Docs");
    EXPECT_EQ(f.previousData, "/h/Docs/Korvane3");
    EXPECT_EQ(f.data, "/h/Music/Korvane3");
    EXPECT_EQ(f.installer, "/h/Music/Korvane3/Installer");
    EXPECT_EQ(f.staging, "/h/Library/Application Support/KorvaneInstall");
    EXPECT_EQ(f.components, "/h/Library/Audio/Plug-Ins/Components");
    EXPECT_EQ(f.vst, "/h/Library/Audio/Plug-Ins/VST");
    EXPECT_EQ(f.applications, "/Applications");
    EXPECT_EQ(f.aaxSystem, "/Library/Application Support/Avid/Audio/Plug-Ins");
    EXPECT_EQ(f.content, "");
    EXPECT_FALSE(f.firstRun);
    EXPECT_FALSE(f.aaxHostPresent);

    EXPECT_EQ(f.logPath(), "/h/Music/Korvane3/Installer/log.txt");
    EXPECT_EQ(f.installRecordPath(), "/h/Music/Korvane3/Installer/installed.dat");
    EXPECT_EQ(f.errorDumpPath(), "/h/Music/Korvane3/Installer/error.txt");
    EXPECT_EQ(f.systemLinkPath(), "/h/Music/Korvane3/sllink.txt");
    EXPECT_EQ(f.pluginSettingsPath(), "/h/Music/Korvane3/korvane3.ini");
    EXPECT_EQ(f.bq6Path(), "/h/Music/Korvane3/bq6.mmf");
    EXPECT_EQ(f.productListPath(), "/h/Music/Korvane3/product.dat");
}

// A backslash in a folder's name is part of the name, not a separator.
TEST(FoldersTest, LogPathKeepsTheHomeFoldersName) {
    EXPECT_EQ(Folders::forHome("/h\\x", "/d").logPath(), "/h\\x/Music/Korvane3/Installer/log.txt");
}

// Sets environment variables for one test and puts the old values back.
class EnvironmentTest : public test::TempFolderTest {
protected:
    void TearDown() override {
        // Last set first: a variable set twice gets back what it held before the first.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            const auto& [name, value] = *it;
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        TempFolderTest::TearDown();
    }
    void set(const std::string& name, const char* value) {
        // A later setenv may change what getenv's pointer leads to, so the value is copied first.
        // nullopt keeps "was not set" apart from "was empty", which decides between setenv and
        // unsetenv in TearDown.
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }

    // Kept in the order of the calls. Changing XDG_CONFIG_HOME twice stores its first value and
    // then the config path; undone from the back, the first value is what remains.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(EnvironmentTest, DocumentsComeFromTheUserDirsFileOrDefaultToHome) {
    const std::string home = dir_ + "/home";
    const std::string config = dir_ + "/config";
    ASSERT_TRUE(makeDirs(home + "/.config"));
    ASSERT_TRUE(makeDirs(config));
    set("HOME", home.c_str());
    set("XDG_CONFIG_HOME", config.c_str());

    struct Case {
        const char* name;
        const char* userDirs; // nullptr: no file
        std::string documents;
    };
    // Comments and lines for other folders are skipped, $HOME is replaced by the home path, and a
    // trailing slash is dropped: /srv/docs/ gives /srv/docs. Dokumente is never created here, so a
    // folder need not exist to be accepted.
    const Case cases[] = {
        {"no file", nullptr, home + "/Documents"},
        {"relative to $HOME", "# c\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         home + "/Dokumente"},
        {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs"},
        {"relative path is ignored", "XDG_DOCUMENTS_DIR=\"docs\"\n", home + "/Documents"},
        {"no documents line", "XDG_MUSIC_DIR=\"$HOME/M\"\n", home + "/Documents"},
    };
    for (const auto& c : cases) {
        const std::string file = config + "/user-dirs.dirs";
        if (c.userDirs)
            writeFileAtomic(file, c.userDirs);
        else
            removeTree(file);
        Folders f = Folders::fromEnvironment();
        EXPECT_EQ(f.home, home) << c.name;
        EXPECT_EQ(f.documents, c.documents) << c.name;
        EXPECT_EQ(f.previousData, c.documents + "/Korvane3") << c.name;
        EXPECT_EQ(f.data, home + "/Music/Korvane3") << c.name;
    }

    // Without XDG_CONFIG_HOME the file is looked for in ~/.config.
    set("XDG_CONFIG_HOME", nullptr);
    // The file still in config names only the music folder and would give Documents, so the result
    // Docs proves that ~/.config was read.
    writeFileAtomic(home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    EXPECT_EQ(Folders::fromEnvironment().documents, home + "/Docs");
}

} // namespace
} // namespace km
