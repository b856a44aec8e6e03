// An archive shorter than its manifest announces, whatever cut it (a short
// download, a crash while it was staged), installs nothing.
#include "install/archive_reader.h"
#include "install_fixture.h"

#include <gmock/gmock.h>

namespace km::test {
namespace {

using ::testing::Contains;
using ::testing::Not;

// One archive is cut at several lengths and installed through the fixture; each cut must end in
// the same error in log and reporter and leave the content folder empty. The uncut archive then
// installs, and the same bytes with a tail do not. The second test calls requireEntryBytes()
// directly on entries read from handwritten manifests, to pin how the announced sizes are added
// up.
const std::vector<ArchiveFile> kFiles = {{"Sounds/a.wav", std::string(3000, 'a')},
                                         {".DS_Store", ""},
                                         {"Sounds/b.wav", "b contents"},
                                         {"Docs/c.txt", std::string(5000, 'c')}};

TEST_F(PackageInstallerTest, CutArchiveWritesNothing) {
    const std::string whole = buildArchive(kFiles);
    // The manifest starts at byte 4 and its length is read low byte first: 0x2C, 0x01 gives 300,
    // so the data begins at 304. The casts stop bytes from 0x80 up from turning negative where
    // char is signed. Just two length bytes are read, so the manifest must stay below 65536 bytes.
    const std::size_t manifestEnd =
        4 + (static_cast<unsigned char>(whole[0]) | static_cast<unsigned char>(whole[1]) << 8);
    struct Case {
        const char* name;
        std::size_t keep; // bytes of the whole archive
    };
    const Case cases[] = {
        {"one byte short", whole.size() - 1},
        {"within the last entry", whole.size() - 20},
        {"in the middle", whole.size() / 2},
        {"right after the manifest", manifestEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Folder, reporter and log start afresh, so that the checks below see this case's results
        // alone.
        removeTree(folders_.content);
        reporter_ = RecordingReporter();
        log_.open(root_ + "/log.txt");
        EXPECT_FALSE(install("0SD.qxp3", std::string_view(whole).substr(0, c.keep)));
        // The step quoted is the check made ahead of the entries, so even "Sounds/a.wav", still
        // complete when one byte is missing at the end, is not written.
        const std::string text = "Installation Error: Stream read error @Check manifest";
        EXPECT_EQ(logLines().back(), text);
        EXPECT_THAT(logLines(), Not(Contains("Installation Completed")));
        EXPECT_EQ(reporter_.errors(), "\r\n[0SD.qxp3] " + text);
        EXPECT_EQ(filesBelow(folders_.content), std::vector<std::string>{});
    }
    // Bytes after the last entry that no entry accounts for: no package either.
    EXPECT_FALSE(install("0SD.qxp3", whole + "trailing"));
    EXPECT_EQ(filesBelow(folders_.content), std::vector<std::string>{});
    // Success with the same bytes uncut shows that the length alone caused the refusals.
    // ".DS_Store" is in the archive but not among the installed files.
    EXPECT_TRUE(install("0SD.qxp3", whole));
    EXPECT_EQ(filesBelow(folders_.content),
              (std::vector<std::string>{"Docs/c.txt", "Sounds/a.wav", "Sounds/b.wav"}));
}

TEST(RequireEntryBytes, CountsSizesUpToTheFirstUnreadableOne) {
    char tmpl[] = "/tmp/km-entry-bytes-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/a.qxp3";
    struct Case {
        const char* manifest;
        std::size_t data;
        bool enough;
    };
    // 10 + 12 needs 22 bytes, so 21 fail. Counting stops at "12abc" and likewise at 0, so the 99
    // after them is not asked for, but sizes before the stop still count: 11 exceeds 10. The last
    // pair adds up to 4294967294, which a 32-bit signed sum would wrap to -2 and accept.
    const Case cases[] = {
        {"a~10\nb~12", 22, true},
        {"a~10\nb~12", 21, false},
        {"a~10\n.DS_Store~20\nb~12", 22, true}, // a Finder store file takes no bytes
        {"a~10\nb~12abc\nc~99", 10, true},      // the bad size fails in its own turn
        {"a~10\nb~0\nc~99", 10, true},
        {"a~11\nb~12abc", 10, false},
        {"a~2147483647\nb~2147483647", 10, false},
    };
    for (const Case& c : cases) {
        // The data is filler, not zlib streams: the check compares sizes and inflates nothing.
        writeFileAtomic(path, rawArchive(c.manifest, std::string(c.data, 'x')));
        ArchiveReader reader(path);
        const ArchiveEntries entries = reader.entries();
        if (c.enough) {
            EXPECT_NO_THROW(requireEntryBytes(entries)) << c.manifest << " / " << c.data;
        } else {
            EXPECT_THROW(requireEntryBytes(entries), StreamReadError) << c.manifest << " / " << c.data;
        }
    }
    removeTree(tmpl);
}

} // namespace
} // namespace km::test
