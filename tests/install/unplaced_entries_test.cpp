// Entries that cannot be placed leave the package's outcome as it is, and
// the user is told: one warning notice per package that names them.
#include "install/package_installer.h"
#include "install/unplaced_entries.h"
#include "local/file_io.h"

#include "install_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace km::test {
namespace {

TEST_F(PackageInstallerTest, EntriesThatCannotBePlacedAreNamedInOneWarning) {
    struct Case {
        const char* what;
        std::size_t streamThreshold; // low: every entry of 200 bytes or more is streamed into its file
    };
    for (const Case& c : {Case{"inflated whole", kStreamThreshold}, Case{"streamed", 64}}) {
        SCOPED_TRACE(c.what);
        removeTree(folders_.content);
        ASSERT_TRUE(makeDirs(folders_.content));
        // A file of the user's where the package wants its folder.
        writeFileAtomic(folders_.content + "/Sounds", "the user's file");
        reporter_ = RecordingReporter();
        streamThreshold_ = c.streamThreshold;
        ASSERT_TRUE(install("0SD.qxp3",
                            {{"../escape.txt", std::string(200, 'e')},
                             {"Sounds/Kit/kick.wav", std::string(300, 'k')},
                             {"Docs\\..\\..\\x", std::string(200, 'x')},
                             {"KV3.INI", "[Sound]"},
                             {"ok.txt", std::string(200, 'o')}},
                            0)); // stored: each entry's bytes exceed the low threshold
        EXPECT_EQ(content("ok.txt"), std::string(200, 'o'));
        EXPECT_EQ(content("Sounds"), "the user's file");
        EXPECT_THAT(logLines(),
                    ::testing::Contains("Path Error [" + folders_.content + "/Sounds/Kit/kick.wav]"));
        EXPECT_EQ(reporter_.errors(), "");
        ASSERT_EQ(reporter_.notices().size(), 1u);
        const PackageNotice& notice = reporter_.notices().front();
        EXPECT_EQ(notice.packageId, "0SD");
        EXPECT_EQ(notice.kind, NoticeKind::Warning);
        EXPECT_EQ(notice.text, "3 entries of 0SD could not be placed: \"../escape.txt\", "
                               "\"Sounds/Kit/kick.wav\", \"Docs/../../x\"");
    }
}

TEST_F(PackageInstallerTest, RefusalsByRuleAndAFailedPackageKeepTheirOwnOutcome) {
    // A sound profile outside the sound package and a ZIP file are left out
    // on purpose: no warning.
    ASSERT_TRUE(install("1MACAUX.qxp3", {{"KV3.INI", "[Sound]"}, {"Extras/Pack.ZIP", "zip"}}));
    EXPECT_TRUE(reporter_.notices().empty());

    // An installation error after an entry that could not be placed: the
    // package fails, and the warning still names the entry.
    const std::string s = zlibStream("x");
    EXPECT_FALSE(install("0SD.qxp3", rawArchive("../a~" + std::to_string(s.size()) + "\nb~12abc", s)));
    ASSERT_EQ(reporter_.notices().size(), 1u);
    EXPECT_EQ(reporter_.notices().front().text, "1 entry of 0SD could not be placed: \"../a\"");
}

TEST(UnplacedEntries, NamesAreEscapedAndBounded) {
    UnplacedEntries entries;
    entries.add("a\x1B[2Jb");
    entries.add(std::string(150, 'n'));
    for (int i = 0; i < 5; ++i)
        entries.add("../" + std::to_string(i));
    EXPECT_EQ(entries.notice("0SD"), "7 entries of 0SD could not be placed: \"a\\x1B[2Jb\", \"" +
                                         std::string(100, 'n') +
                                         "\u2026\", \"../0\", \"../1\", \"../2\" and 2 more");
}

} // namespace
} // namespace km::test
