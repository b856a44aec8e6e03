/*
 * Packs archives in memory with buildArchive and on disk with packFolder, then unpacks them with a
 * reader of its own and compares paths and contents. That reader expects a 4-byte manifest length,
 * manifest lines of the form path~packedSize, and then the zlib streams back to back. The fixture
 * keeps sources in src and the archive beside it, so packing a folder never meets its own output.
 */
#include "install/archive_writer.h"

#include "local/file_io.h"

#include "install_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace km::test {
namespace {

// One manifest line and what was inflated for it; contents stays empty for a .DS_Store entry,
// which has no stream.
struct Entry {
    std::string line;
    std::string path;
    std::string contents;
    size_t packedSize = 0;
};

// Inflates one complete zlib stream, up to 64 KiB of output per turn. Truncated input ends the
// loop with Z_BUF_ERROR, so the check for Z_STREAM_END catches a packed size that is too small,
// and the check of avail_in one that is too large.
std::string inflateAll(const std::string& packed) {
    z_stream zs{};
    EXPECT_EQ(inflateInit(&zs), Z_OK);
    // zlib declares next_in without const here, but inflate does not write to its input.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    char buf[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(zs.avail_in, 0u) << "bytes left after the zlib stream";
    inflateEnd(&zs);
    return out;
}

// Reads an archive the way the installer does: manifest, then each entry's
// stream from the data area in manifest order.
std::vector<Entry> readArchive(const std::string& bytes) {
    EXPECT_GE(bytes.size(), 4u);
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        // The length is little-endian: bytes 07 01 00 00 give 7 + 256 = 263. Without the step
        // through unsigned char, a byte of 0x80 or more could be sign-extended and set all the
        // higher bits.
        length |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    EXPECT_LE(4 + length, bytes.size());
    std::string manifest = bytes.substr(4, length);
    EXPECT_NE(manifest.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte order mark";
    EXPECT_EQ(manifest.find('\r'), std::string::npos);
    std::vector<Entry> entries;
    size_t pos = 4 + length;
    size_t start = 0;
    // An empty manifest means no entries, not one blank line. Because start may equal the size, a
    // newline at the very end yields an empty last line that fails the tilde check: newlines stand
    // between entries only.
    while (start <= manifest.size() && !manifest.empty()) {
        size_t end = manifest.find('\n', start);
        Entry e;
        e.line = manifest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t tilde = e.line.find('~');
        EXPECT_NE(tilde, std::string::npos) << e.line;
        e.path = e.line.substr(0, tilde);
        e.packedSize = std::stoul(e.line.substr(tilde + 1));
        // The slash matters: a file named x.DS_Store is an ordinary entry with a stream. For a
        // real finder store pos stays put, whatever size its line gives.
        bool finder = e.path == ".DS_Store" || e.path.ends_with("/.DS_Store");
        if (!finder) {
            EXPECT_LE(pos + e.packedSize, bytes.size());
            e.contents = inflateAll(bytes.substr(pos, e.packedSize));
            pos += e.packedSize;
        }
        entries.push_back(std::move(e));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    EXPECT_EQ(pos, bytes.size()) << "data area holds exactly the entries";
    return entries;
}

class ArchiveWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's
        // folders.
        root_ = std::filesystem::temp_directory_path() /
                ("km-archive-writer-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "src");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    void put(const std::string& relative, const std::string& contents) {
        auto path = root_ / "src" / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the contents are in the file
        // before a test packs it.
        std::ofstream(path, std::ios::binary) << contents;
    }
    std::string src() const { return (root_ / "src").string(); }
    std::string out() const { return (root_ / "out.qxp3").string(); }

    std::filesystem::path root_;
};

TEST_F(ArchiveWriterTest, BuildArchiveRoundTripsEveryKindOfContents) {
    std::vector<ArchiveFile> files = {
        {"Docs/Manual.pdf", "%PDF-1.4 tiny"},
        {"empty.txt", ""},
        {"Sounds/Kick _s CS .wav", noise(5000, 1)}, // incompressible: packed size > contents
        {"Grüße/ä.txt", std::string(100000, 'a')},
    };
    for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        auto entries = readArchive(buildArchive(files, level));
        // Stops here on a wrong count, since the loop below indexes entries by the positions in
        // files.
        ASSERT_EQ(entries.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(entries[i].path, files[i].relativePath);
            EXPECT_EQ(entries[i].contents, files[i].contents);
            // Holds for empty.txt too, as a zlib stream of no bytes still has a header and a
            // checksum.
            EXPECT_GT(entries[i].packedSize, 0u);
        }
    }
}

TEST_F(ArchiveWriterTest, LevelChangesTheCompressedSize) {
    std::vector<ArchiveFile> files = {{"a.txt", std::string(200000, 'x')}};
    // Level 0 stores the 200,000 bytes uncompressed, while level 9 shrinks the run of one letter
    // to a small fraction.
    EXPECT_GT(buildArchive(files, 0).size(), buildArchive(files, 9).size());
}

TEST_F(ArchiveWriterTest, FinderStoreEntryTakesNoData) {
    // The finder store sits between two files so that, if its 4 bytes were written, b.txt would be
    // read from the wrong offset.
    auto bytes = buildArchive({{"a.txt", "first"}, {"Folder/.DS_Store", "junk"}, {"b.txt", "second"}});
    auto entries = readArchive(bytes);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].line, "Folder/.DS_Store~0");
    EXPECT_EQ(entries[2].contents, "second");
}

TEST_F(ArchiveWriterTest, EmptyListGivesEmptyManifest) {
    EXPECT_EQ(buildArchive({}), std::string(4, '\0'));
}

TEST_F(ArchiveWriterTest, RefusesPathsTheManifestCannotHold) {
    // A tilde ends the path and a line break ends the entry, so either inside a path would split
    // the line in the wrong place.
    for (const char* bad : {"a~b.txt", "a\nb", "a\rb", ""}) {
        EXPECT_THROW(buildArchive({{bad, "x"}}), std::runtime_error) << bad;
    }
    // zlib's explicit levels end at 9.
    EXPECT_THROW(buildArchive({{"a", "x"}}, 10), std::runtime_error);
}

TEST_F(ArchiveWriterTest, PackFolderSortsPathsAndStreamsLargeFiles) {
    std::string big = noise(3 * 1024 * 1024 + 17, 7); // spans several read chunks
    put("b/zeta.txt", "zeta");
    put("Contents/MacOS/Korvane", big);
    put("a.txt", "alpha");
    put("b/.DS_Store", "finder");
    put("empty", "");
    std::filesystem::create_symlink("a.txt", root_ / "src" / "link.txt");

    packFolder(src(), out(), 1);
    auto entries = readArchive(readWholeFile(out()));
    std::vector<std::pair<std::string, std::string>> got;
    for (const Entry& e : entries) {
        got.emplace_back(e.path, e.contents);
    }
    // Order counts in this comparison: the paths sort by byte value, so the capital C comes before
    // a. The symbolic link and the .DS_Store file are left out altogether, whereas buildArchive
    // lists a finder store with size 0.
    std::vector<std::pair<std::string, std::string>> want = {
        {"Contents/MacOS/Korvane", big}, {"a.txt", "alpha"}, {"b/zeta.txt", "zeta"}, {"empty", ""}};
    EXPECT_EQ(got, want);
}

TEST_F(ArchiveWriterTest, PackFolderReplacesTheArchiveAndLeavesNoTemporaryFile) {
    put("a.txt", "alpha");
    std::ofstream(out()) << "old archive";
    packFolder(src(), out());
    EXPECT_EQ(readArchive(readWholeFile(out())).at(0).contents, "alpha");
    int count = 0;
    // Looks only at the top level of root_, where a temporary file left beside the archive would
    // raise the count to 3.
    for (const auto& e : std::filesystem::directory_iterator(root_)) {
        (void)e;
        ++count;
    }
    EXPECT_EQ(count, 2) << "src and out.qxp3 only";
}

TEST_F(ArchiveWriterTest, PackFolderFailsWithoutTouchingTheTarget) {
    EXPECT_THROW(packFolder((root_ / "missing").string(), out()), FileError);
    EXPECT_FALSE(std::filesystem::exists(out()));
    // Here the source folder exists and the path itself is refused; the target must still not
    // appear.
    put("bad~name.txt", "x");
    EXPECT_THROW(packFolder(src(), out()), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(out()));
}

} // namespace
} // namespace km::test
