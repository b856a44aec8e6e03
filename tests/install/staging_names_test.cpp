// Which names of the staging folder are the program's: only those it writes,
// for the packages it knows, spelled exactly.
#include "install/staging_names.h"

#include "install/staged_archive.h"
#include "local/file_io.h"
#include "local/ini_file.h"
#include "testkit/temp_folder.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

TEST(StagingNames, OnlyTheProgramsNamesForKnownPackages) {
    const std::set<std::string> ids = {"0SD", "1KORVAU"};
    struct Case {
        const char* name;
        bool programs;
    };
    const Case cases[] = {
        {"0SD.qxp3", true},
        {"0SD.qxp3.version", true},
        {"0SD.qxp3.partial", true},
        {"0SD.qxp3.partial.info", true},
        {"1KORVAU.qxp3", true},
        {".download-Ab12Cd", true},
        {".download-000000", true},
        {".km0123456789ab.tmp", true},
        // The user's archives and files of similar names.
        {"mine.qxp3", false},
        {"0sd.qxp3", false},
        {"0Sd.qxp3.version", false},
        {"0SD-3.0.3.qxp3", false},
        {"0SD.qxp3.bak", false},
        {"0SD.qxp3.partial.info.old", false},
        {"0SD.qxp3.versions", false},
        {"0SD.QXP3", false},
        {"x0SD.qxp3", false},
        {"0SD", false},
        {".qxp3", false},
        {"2KORVST.qxp3", false},
        {".download-", false},
        {".download-Ab12C", false},
        {".download-Ab12Cde", false},
        {".download-Ab 2Cd", false},
        {".download-my notes", false},
        {".km0123456789AB.tmp", false},
        {"readme.txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isStagingFileName(c.name, ids), c.programs) << c.name;
    EXPECT_FALSE(isStagingFileName("0SD.qxp3", {}));
}

class StagingIdsTest : public TempFolderTest {
protected:
    StagingIdsTest() : TempFolderTest("km-staging-ids") {}
};

TEST_F(StagingIdsTest, TheRecordAndTheVersionNotesNameThePackages) {
    Folders folders = Folders::forHome(dir_ + "/home", dir_ + "/home/Documents");
    ASSERT_TRUE(makeDirs(folders.installer));
    ASSERT_TRUE(makeDirs(folders.staging));
    IniFile record(folders.installRecordPath());
    record.writeString("Packages", "0SD", "1.0");
    record.writeString("Packages", "00AS", "");
    record.updateFile();
    // A failed install leaves its archive with a version note, unrecorded.
    const std::string archive = stagedArchivePath(folders, "1KORVAU");
    writeFileAtomic(archive, "archive");
    noteStagedVersion(archive, "1.0", 7);
    // The user's archives: no note, no record.
    writeFileAtomic(folders.staging + "/mine.qxp3", "mine");
    writeFileAtomic(folders.staging + "/0sd.qxp3", "mine");
    ASSERT_TRUE(makeDirs(folders.staging + "/2KORVST.qxp3.version"));
    EXPECT_EQ(stagingPackageIds(folders), (std::set<std::string>{"00AS", "0SD", "1KORVAU"}));

    // An unreadable record names none; the notes still do.
    ::unlink(folders.installRecordPath().c_str());
    ASSERT_TRUE(makeDirs(folders.installRecordPath()));
    EXPECT_EQ(stagingPackageIds(folders), std::set<std::string>{"1KORVAU"});
}

} // namespace
} // namespace km::test
