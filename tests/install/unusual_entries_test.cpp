// Entries that an archive may legally hold but that stress the names and texts
// of the installation: the longest file names, bytes that are not UTF-8, and a
// folder where a mono twin belongs.
#include "install/archive_writer.h"
#include "install/package_installer.h"
#include "local/file_io.h"
#include "local/text_codec.h"

#include "install_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace km::test {
namespace {

using ::testing::Contains;

class UnusualEntriesTest : public InstallTest {
protected:
    // Each call builds a new installer, so no state inside it carries over from an earlier
    // install.
    bool install(const std::string& name, std::string_view bytes) {
        PackageInstaller installer(context());
        return installer.LoadAddon(saveArchive(name, bytes));
    }
};

TEST_F(UnusualEntriesTest, EveryFileNameTheFileSystemAcceptsInstalls) {
    std::vector<ArchiveFile> files;
    // The four characters of ".txt" complete each length. A name of 255 bytes is the longest that
    // common Linux file systems take, so a temporary name made by appending to it would be
    // refused. The length also serves as contents, which would expose files that got mixed up.
    for (const std::size_t length : {std::size_t{234}, std::size_t{235}, std::size_t{255}})
        files.push_back({"Long/" + std::string(length - 4, 'n') + ".txt", std::to_string(length)});
    ASSERT_TRUE(install("0SD.qxp3", buildArchive(files)));
    for (const ArchiveFile& file : files)
        EXPECT_EQ(readWholeFile(folders_.content + "/" + file.relativePath), file.contents);
    EXPECT_EQ(reporter_.errors(), "");
}

TEST_F(UnusualEntriesTest, InvalidUtf8InTheManifestReadsAsReplacementCharacters) {
    const std::string data = zlibStream("cafe");
    const std::string size = std::to_string(data.size());
    // 0xE9 opens a three-byte UTF-8 sequence, but the dot after it cannot continue one, so that
    // single byte becomes one U+FFFD, the bytes EF BF BD below.
    ASSERT_TRUE(install("0SD.qxp3", rawArchive("Caf\xE9.txt~" + size, data)));

    const std::string name = "Caf\xEF\xBF\xBD.txt";
    EXPECT_EQ(readWholeFile(folders_.content + "/" + name), "cafe");
    EXPECT_FALSE(pathExists(folders_.content + "/Caf\xE9.txt"));
    const std::string log = readWholeFile(root_ + "/log.txt");
    // Conversion leaves valid text unchanged, so equality proves that the whole log is valid
    // UTF-8.
    EXPECT_EQ(toValidUtf8(log), log);
    EXPECT_THAT(logLines(), Contains("Decompress " + name + "~" + size));
    EXPECT_THAT(logLines(), Contains("Installing [" + folders_.content + "/" + name + "]"));
}

TEST_F(UnusualEntriesTest, AFolderNamedLikeTheMonoTwinFailsThePackage) {
    const std::string twin = folders_.content + "/Drums/Kick _c 01.wav";
    // Occupies the path that the installer derives from "Kick _s CS 01.wav" for the mono file, so
    // writing the twin has to fail.
    ASSERT_TRUE(makeDirs(twin));
    EXPECT_FALSE(install("0SD.qxp3", buildArchive({{"Drums/Kick _s CS 01.wav", std::string(8, 's')}})));
    EXPECT_TRUE(dirExists(twin));
    // The step after the @ names the stereo source, while the quoted path is the twin that could
    // not be written.
    EXPECT_EQ(reporter_.errors(), "\r\n[0SD.qxp3] Installation Error: Cannot write file \"" + twin +
                                      "\". Is a directory @CSTOCM [" + folders_.content +
                                      "/Drums/Kick _s CS 01.wav]");
}

// Entries are written ahead on several threads, yet a file and a folder of
// the same name in one archive end as their order says: the first one wins,
// whatever the threads did first. The file comes first and takes long to
// inflate, so that the entry below the folder of its name is ready before.
TEST_F(UnusualEntriesTest, AFileAndAFolderOfOneNameEndAsTheirOrderSays) {
    const std::string slow = noise(8 << 20, 7);
    std::vector<ArchiveFile> between;
    for (int i = 0; i < 32; ++i)
        between.push_back({"Other/" + std::to_string(i) + ".txt", std::string(100, 'b')});
    auto archive = [&](std::vector<ArchiveFile> files) {
        files.insert(files.end(), between.begin(), between.end());
        return buildArchive(files);
    };
    const std::string kit = folders_.content + "/Kit";
    InstallContext ctx = context();
    ctx.inflateThreads = 8;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        removeTree(folders_.content);
        reporter_ = {};
        EXPECT_TRUE(PackageInstaller(ctx).LoadAddon(
            saveArchive("0SD.qxp3", archive({{"Kit", slow}, {"Kit/a.wav", "a"}}))));
        EXPECT_TRUE(fileExists(kit) && readWholeFile(kit) == slow) << reporter_.errors();
        EXPECT_EQ(reporter_.errors(), "");

        removeTree(folders_.content);
        reporter_ = {};
        EXPECT_FALSE(PackageInstaller(ctx).LoadAddon(
            saveArchive("0SD.qxp3", archive({{"Kit/a.wav", "a"}, {"Kit", slow}}))));
        EXPECT_EQ(readWholeFile(kit + "/a.wav"), "a");
        EXPECT_EQ(reporter_.errors(), "\r\n[0SD.qxp3] Installation Error: Cannot write file \"" + kit +
                                          "\". Is a directory @Saving " + kit);
    }
    EXPECT_THAT(logLines(), Contains("Path Error [" + kit + "/a.wav]"));
}

} // namespace
} // namespace km::test
