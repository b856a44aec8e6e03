// Folders of the system keep their names as they stand: only an archive's
// entry names have their "\" read as "/". A home folder whose name holds a
// "\" (a legal name) gets the files, the staged archive and the log.
#include "install/file_placement.h"
#include "install/package_installer.h"
#include "install/staged_archive.h"
#include "local/file_io.h"

#include "install_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace km::test {
namespace {

class BackslashHomeTest : public PackageInstallerTest {
protected:
    void SetUp() override {
        PackageInstallerTest::SetUp();
        home_ = root_ + "/ann\\home";
        folders_ = Folders::forHome(home_, home_ + "/Documents");
        folders_.content = home_ + "/Content";
        folders_.applications = root_ + "/Applications";
        folders_.aaxSystem = root_ + "/AAX";
        ASSERT_TRUE(makeDirs(folders_.staging));
    }
    std::string home_;
};

TEST_F(BackslashHomeTest, FilesGoBelowTheHomeFolderAsItIsNamed) {
    ASSERT_TRUE(install("0SD.qxp3", {{"Sounds\\Kit\\kick.WAV", "kick"}, {"Docs/manual.txt", "read me"}}));
    EXPECT_EQ(filesBelow(folders_.content),
              (std::vector<std::string>{"Docs/manual.txt", "Sounds/Kit/kick.wav"}));
    EXPECT_THAT(logLines(), ::testing::Contains("Installing [" + home_ + "/Content/Sounds/Kit/kick.wav]"));
    // Nothing went to the folder the name would become with its "\" read as "/".
    EXPECT_FALSE(pathExists(root_ + "/ann"));
}

TEST_F(BackslashHomeTest, PathsBuiltFromTheFoldersKeepTheirBackslash) {
    EXPECT_EQ(stagedArchivePath(folders_, "0SD"),
              home_ + "/Library/Application Support/KorvaneInstall/0SD.qxp3");
    EXPECT_EQ(stagedArchivePath(folders_, "0S\\D"),
              home_ + "/Library/Application Support/KorvaneInstall/0S/D.qxp3");
    EXPECT_EQ(folders_.logPath(), home_ + "/Music/Korvane3/Installer/log.txt");

    const Placement place = placeFile(folders_.content, "Sounds\\a _s CS .wav", "0SD.qxp3");
    EXPECT_EQ(place.target, home_ + "/Content/Sounds/a _s CS .wav");
    EXPECT_EQ(place.twin.rfind(home_ + "/Content/Sounds/", 0), 0u) << place.twin;
    EXPECT_EQ(placeFile(folders_.content, "..\\x", "0SD.qxp3").refusal,
              "Path Error [" + home_ + "/Content/../x]");
}

} // namespace
} // namespace km::test
