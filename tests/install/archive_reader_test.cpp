/*
 * Checks the way from an install archive's bytes to the contents of its entries. An archive is a
 * four-byte length, a manifest of "path~size" lines and then the entries' data back to back.
 * decodeManifest gives the lines, ArchiveEntries places them one after the other as next() is
 * called, ArchiveReader hands out an entry's bytes, and EntryInflater unpacks zlib streams. An
 * entry has no stored offset: its place follows from the sizes before it, so a bad size ends the
 * walk.
 */
#include "install/archive_reader.h"
#include "install/entry_inflater.h"
#include "local/file_io.h"
#include "local/text_codec.h"

#include "install_fixture.h"
#include "tests/local/non_regular_files.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

// The range is that of a signed 32-bit number: both limits parse, and one step past either is
// refused. Leading zeros stay decimal ("007" is 7), and spaces are not trimmed.
TEST(SizeText, ParsesSignedDecimalOrNamesTheText) {
    struct Case {
        std::string text;
        bool valid;
        std::int32_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"12", true, 12},
        {"007", true, 7},
        {"+5", true, 5},
        {"-3", true, -3},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"12abc", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {" 12", false, 0},
        {"12 ", false, 0},
        {"1.5", false, 0},
        {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        if (c.valid) {
            EXPECT_EQ(parseSizeText(c.text), c.value) << c.text;
            continue;
        }
        // Caught by hand because the message matters: it quotes the refused text whole, so an
        // empty text gives a pair of quotes with nothing between them.
        try {
            parseSizeText(c.text);
            ADD_FAILURE() << "accepted '" << c.text << "'";
        } catch (const IntegerConversionError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + c.text + "' is not a valid integer value");
        }
    }
}

TEST(ManifestLine, SplitsAtFirstTildeAndCutsSizeText) {
    ManifestLine plain = splitManifestLine("Sounds/Kick.wav~1234");
    EXPECT_EQ(plain.relativePath, "Sounds/Kick.wav");
    EXPECT_EQ(plain.sizeText, "1234");
    EXPECT_FALSE(plain.finderStore);

    ManifestLine twoTildes = splitManifestLine("a~12~3");
    // What follows the first tilde is kept as it is. "12~3" is no number, so such a line is
    // refused later, when its size is parsed.
    EXPECT_EQ(twoTildes.relativePath, "a");
    EXPECT_EQ(twoTildes.sizeText, "12~3");

    // Without "~" the path is empty and the line itself is the size text.
    ManifestLine noTilde = splitManifestLine("42");
    EXPECT_EQ(noTilde.relativePath, "");
    EXPECT_EQ(noTilde.sizeText, "42");

    // Size texts are cut to 100 characters, whether or not the line has a tilde.
    const std::string longSize(150, '7');
    EXPECT_EQ(splitManifestLine("x~" + longSize).sizeText, std::string(100, '7'));
    EXPECT_EQ(splitManifestLine(longSize).sizeText, std::string(100, '7'));
    // Characters, not bytes: 100 two-byte letters are kept whole.
    std::string umlauts;
    for (int i = 0; i < 120; ++i) {
        umlauts += "\xC3\xA4";
    }
    // The 120 letters take 240 bytes, and the first 100 of them 200. A cut at 100 bytes would keep
    // just 50 letters.
    EXPECT_EQ(splitManifestLine("x~" + umlauts).sizeText, umlauts.substr(0, 200));
}

// The part after the last slash has to be exactly ".DS_Store", capitals included. A backslash does
// not separate folders, so with one the whole text counts as a single name.
TEST(ManifestLine, FinderStoreOnlyWithSlashSeparator) {
    EXPECT_TRUE(splitManifestLine(".DS_Store~20").finderStore);
    EXPECT_TRUE(splitManifestLine("Folder/.DS_Store~20").finderStore);
    // Without "~" the relative path is empty, so it is no finder file.
    EXPECT_FALSE(splitManifestLine("Folder/.DS_Store").finderStore);
    EXPECT_FALSE(splitManifestLine("Folder\\.DS_Store~20").finderStore);
    EXPECT_FALSE(splitManifestLine("Folder/.DS_Store.bak~20").finderStore);
    EXPECT_FALSE(splitManifestLine(".ds_store~20").finderStore);
}

TEST(Manifest, DecodesMarksSplitsLinesAndStopsAtNul) {
    using Lines = std::vector<std::string>;
    // CR LF is one break, and a lone CR or LF is one too. The break at the very end adds no empty
    // line.
    EXPECT_EQ(decodeManifest("a~1\r\nb~2\rc~3\nd~4\n"), (Lines{"a~1", "b~2", "c~3", "d~4"}));
    // An empty line in the middle is kept; the walk then stops on it, because its size text is
    // empty.
    EXPECT_EQ(decodeManifest("a~1\n\nb~2"), (Lines{"a~1", "", "b~2"}));
    // The byte order mark must go, or it would become part of the first path.
    EXPECT_EQ(decodeManifest("\xEF\xBB\xBFx~1\n"), (Lines{"x~1"}));
    // The length 12 is given because a string built from the bare literal would end at the NUL.
    EXPECT_EQ(decodeManifest(std::string("a~1\nb~2\0c~3\n", 12)), (Lines{"a~1", "b~2"}));
    EXPECT_EQ(decodeManifest(encodeWithMark("K\xC3\xA4se~5\r\nz~6", TextEncoding::Utf16LE)),
              (Lines{"K\xC3\xA4se~5", "z~6"}));
    EXPECT_EQ(decodeManifest(encodeWithMark("y~7", TextEncoding::Utf16BE)), (Lines{"y~7"}));
    // NUL in UTF-16 is a two-byte unit.
    std::string utf16 =
        encodeWithMark("a~1", TextEncoding::Utf16LE) + std::string("\0\0", 2) + std::string("b\0~\0002\0", 6);
    // The text of this encoding is full of single zero bytes, as in "b", "~" and "2" above, each
    // followed by one. Ending at the first zero byte would cut the manifest within its first
    // letter.
    EXPECT_EQ(decodeManifest(utf16), (Lines{"a~1"}));
}

class ArchiveReaderTest : public InstallTest {};

TEST_F(ArchiveReaderTest, StreamsEntriesInOrderAndRefusesOnesPastTheEnd) {
    struct Case {
        const char* secondLine;
        const char* second; // its bytes, or nullptr when the walk refuses it
    };
    // 15 bytes of data: "AAA" for the first line, 12 left.
    const Case cases[] = {
        {"b~4", "BBBB"}, {"b~12", "BBBBtrailing"}, {"b~13", nullptr}, {"b~0", nullptr}, {"b~-1", nullptr},
    };
    // "b~4" leaves 8 bytes unclaimed, which is allowed, and "b~12" takes all that is left. "b~13"
    // reaches one byte past the end, and sizes of zero or less are refused whatever is left.
    for (const Case& c : cases) {
        const std::string path =
            saveArchive("t.qxp3", rawArchive("a~3\n" + std::string(c.secondLine) + "\n", "AAABBBBtrailing"));
        ArchiveReader reader(path);
        ArchiveEntries entries = reader.entries();
        // Counted from the end of the file, because the manifest's length changes with the second
        // line.
        EXPECT_EQ(entries.dataStart(), reader.fileSize() - 15) << c.secondLine;
        ASSERT_TRUE(entries.next()) << c.secondLine;
        const std::span<const std::uint8_t> a = reader.streamOf(entries.entry());
        EXPECT_EQ(std::string(a.begin(), a.end()), "AAA") << c.secondLine;
        if (!c.second) {
            EXPECT_THROW(entries.next(), StreamReadError) << c.secondLine;
            continue;
        }
        ASSERT_TRUE(entries.next()) << c.secondLine;
        const std::span<const std::uint8_t> b = reader.streamOf(entries.entry());
        EXPECT_EQ(std::string(b.begin(), b.end()), c.second) << c.secondLine;
        EXPECT_FALSE(entries.next()) << c.secondLine;
    }
}

// What a walk saw: one "path@offset+size" per line ("." for a finder store
// file), then "!" and the failing line when it stopped on one.
std::string walked(ArchiveEntries entries) {
    // The walk is written as text so that a case can state entries, offsets and the stopping point
    // in one string.
    std::string out;
    try {
        while (entries.next()) {
            const ArchiveEntry& e = entries.entry();
            out += e.parts.finderStore
                       ? std::string(".")
                       : e.parts.relativePath + "@" + std::to_string(e.offset) + "+" + std::to_string(e.size);
            out += " ";
        }
    } catch (const StreamReadError&) {
        // After a throw, entry() still holds the line that failed, which is how a caller can name
        // it.
        out += "!stream " + entries.entry().line;
    } catch (const IntegerConversionError&) {
        out += "!size " + entries.entry().line;
    }
    return out;
}

TEST(ArchiveEntriesWalk, PlacesEachEntryAfterTheOnesBeforeItAndStopsAtTheFirstBadLine) {
    struct Case {
        std::vector<std::string> lines;
        // The size of the whole file, manifest included. It can be smaller than the data start:
        // with 5 against 10 nothing is left, while an unsigned subtraction would wrap round and
        // let the entry pass.
        std::uint64_t archiveSize;
        std::string walk;
    };
    // Data starts at 10 in every case.
    const Case cases[] = {
        {{"a~3", "b/c~4"}, 17, "a@10+3 b/c@13+4 "},
        {{"a~3", "b/c~4"}, 100, "a@10+3 b/c@13+4 "}, // bytes after the last entry are not its
        {{"a~3", "x/.DS_Store~99", "b~4"}, 17, "a@10+3 . b@13+4 "},
        {{"a~3", "b~5"}, 17, "a@10+3 !stream b~5"},
        {{"a~3", "b~0", "c~1"}, 17, "a@10+3 !stream b~0"},
        {{"a~-2"}, 17, "!stream a~-2"},
        {{"a~3", "b~4x", "c~1"}, 17, "a@10+3 !size b~4x"},
        {{"a~3", ""}, 17, "a@10+3 !size "},
        {{"a~1"}, 5, "!stream a~1"}, // an archive shorter than its manifest
        {{}, 10, ""},
    };
    // A size of 17 leaves 7 bytes of data, so 3 and 4 fit and 3 and 5 do not. The finder store's
    // 99 bytes take no room in the archive: "b" starts at 13, right after "a". Lines behind a bad
    // one do not appear in the walk.
    for (const Case& c : cases) {
        EXPECT_EQ(walked(ArchiveEntries(c.lines, 10, c.archiveSize)), c.walk) << c.walk;
    }
}

TEST(ArchiveEntriesWalk, GoesNoFurtherAfterABadLine) {
    ArchiveEntries entries({"a~x", "b~1"}, 4, 100);
    EXPECT_THROW(entries.next(), IntegerConversionError);
    // Once a line has failed, next() reports the end and does not go on to "b~1", whose offset
    // would rest on an unknown size.
    EXPECT_FALSE(entries.next());
    EXPECT_EQ(entries.entry().line, "a~x");
    // No entry was placed, so the end of the data is still its start.
    EXPECT_EQ(entries.dataEnd(), 4u);
}

TEST_F(ArchiveReaderTest, WalksTheManifestOfAFileAndReadsEachStreamAndTrailer) {
    // The 9 data bytes are 3 for "a" and 6 for "b"; the 5 listed for .DS_Store are not there.
    const std::string path =
        saveArchive("t.qxp3", rawArchive("a~3\n.DS_Store~5\nb~6\n", std::string("AAABB\x01\x02\x03\x04", 9)));
    ArchiveReader reader(path);
    ArchiveEntries entries = reader.entries();
    // Four bytes of length, then manifest lines of 4, 12 and 4 bytes with their breaks.
    EXPECT_EQ(entries.dataStart(), 4u + 20u);
    ASSERT_TRUE(entries.next());
    const std::span<const std::uint8_t> a = reader.streamOf(entries.entry());
    EXPECT_EQ(std::string(a.begin(), a.end()), "AAA");
    EXPECT_THROW(reader.trailerOf(entries.entry()), StreamReadError); // shorter than a trailer
    ASSERT_TRUE(entries.next());
    EXPECT_TRUE(entries.entry().parts.finderStore);
    // A finder store entry is listed but has no data, so asking for its stream is an error and
    // does not return the bytes of the next entry.
    EXPECT_THROW(reader.streamOf(entries.entry()), StreamReadError);
    ASSERT_TRUE(entries.next());
    const ArchiveEntry& b = entries.entry();
    EXPECT_EQ(b.parts.relativePath, "b");
    EXPECT_EQ(b.offset, 4u + 20u + 3u);
    // The trailer is the last four bytes of an entry: 6 - 4 = 2.
    EXPECT_EQ(b.trailerOffset(), b.offset + 2);
    // Read with the highest byte first.
    EXPECT_EQ(reader.trailerOf(b), 0x01020304u);
    EXPECT_FALSE(entries.next());
    // The sizes add up to exactly the file's end, so no bytes are left over.
    EXPECT_EQ(entries.dataEnd(), reader.fileSize());
}

TEST_F(ArchiveReaderTest, MalformedManifestLengths) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"short length", std::string("\x03\x00", 2)},
        {"zero length", rawArchive("", "data", 0)},
        {"negative length", rawArchive("a~1", "x", -4)},
        {"length past end", rawArchive("a~1", "", 4)},
        {"huge length", rawArchive("a~1", "", INT32_MAX)},
    };
    for (const Case& c : cases) {
        const std::string path = saveArchive("bad.qxp3", c.bytes);
        // Opening succeeds even for an empty file; the length is judged when entries() reads the
        // manifest. "length past end" claims 4 bytes where 3 follow, one too many.
        ArchiveReader reader(path);
        EXPECT_THROW(reader.entries(), StreamReadError) << c.name;
    }
}

TEST_F(ArchiveReaderTest, MissingArchiveNamesThePath) {
    const std::string path = folders_.staging + "/missing.qxp3";
    try {
        ArchiveReader reader(path);
        FAIL() << "opened a missing file";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        // The system's error code is kept beside the message, so a caller can tell a missing file
        // from other failures.
        EXPECT_EQ(e.code(), ENOENT);
    }
}

TEST_F(ArchiveReaderTest, AnythingButARegularFileFailsAtOnce) {
    // The lambda does nothing but construct the reader, so the refusal has to come from opening,
    // before any read of the manifest.
    expectOnlyRegularFilesOpen(folders_.staging, "1MACAU.qxp3",
                               [](const std::string& path) { ArchiveReader reader(path); });
}

// A view without a copy: the text must outlive the span. A temporary passed within a call, as in
// bytesOf(zlibStream(data)), lives until that whole statement ends.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(EntryInflaterTest, FailuresCarryZlibTexts) {
    const std::string good = zlibStream("some file contents, some file contents");
    std::string corrupt = good;
    // Flips bits in the middle of the compressed data.
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
    std::string badChecksum = good;
    // A zlib stream ends with a checksum of the unpacked data, so here the data itself unpacks and
    // the final comparison fails.
    badChecksum.back() = static_cast<char>(badChecksum.back() ^ 1);
    struct Case {
        const char* name;
        std::string stream;
        const char* error;
    };
    const Case cases[] = {
        {"corrupt data", corrupt, "data error"},
        {"bad header", std::string("\x78\x00garbage", 9), "data error"},
        {"bad checksum", badChecksum, "data error"},
        {"ends early", good.substr(0, good.size() - 6), "buffer error"},
        {"header only", good.substr(0, 2), "buffer error"},
        {"preset dictionary", zlibStreamWithDictionary("text that uses the dictionary"), "need dictionary"},
    };
    // One inflater serves all the cases, so a failure must not leave anything behind that changes
    // the next result.
    EntryInflater inflater;
    for (const Case& c : cases) {
        // "ends early" lacks the four checksum bytes and two bytes before them. Input that merely
        // stops is a buffer error, unlike input that is wrong, which is a data error.
        EXPECT_FALSE(inflater.inflate(bytesOf(c.stream))) << c.name;
        EXPECT_EQ(inflater.error(), c.error) << c.name;
        // The streaming inflate names the same failure, whole or byte by byte.
        for (const std::size_t piece : {c.stream.size(), std::size_t{1}}) {
            std::string_view rest = c.stream;
            // Hands out the next piece and moves on. When the text is used up the piece is empty,
            // which tells the inflater that no more input will come.
            const InflateSource next = [&] {
                const std::string_view part = rest.substr(0, piece);
                rest.remove_prefix(part.size());
                return bytesOf(part);
            };
            EXPECT_FALSE(inflater.inflateStream(next, [](std::span<const std::uint8_t>) {})) << c.name;
            EXPECT_EQ(inflater.error(), c.error) << c.name << " in pieces of " << piece;
        }
    }
}

TEST(EntryInflaterTest, StreamsInPiecesAndStopsAtTheEndOfTheStream) {
    std::string data;
    // Builds a little over 3 MiB of changing numbers, enough to need many output pieces.
    for (std::uint64_t i = 0; data.size() < (3u << 20); ++i) {
        data += "piece " + std::to_string(i * 31337 % 65521) + ' ';
    }
    const std::string stream = zlibStream(data) + "trailing bytes";
    EntryInflater inflater;
    // Seven bytes at a time splits the stream at awkward places, while the last size delivers
    // everything, trailing bytes included, in one piece.
    for (const std::size_t inPiece : {std::size_t{7}, std::size_t{65536}, stream.size()}) {
        std::string_view rest = stream;
        std::string out;
        std::size_t largestPiece = 0;
        const bool ok = inflater.inflateStream(
            [&] {
                const std::string_view part = rest.substr(0, inPiece);
                rest.remove_prefix(part.size());
                return bytesOf(part);
            },
            [&](std::span<const std::uint8_t> bytes) {
                largestPiece = std::max(largestPiece, bytes.size());
                out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            });
        ASSERT_TRUE(ok) << inPiece;
        // Compared outside EXPECT_EQ, which would print both texts of 3 MiB on a failure.
        EXPECT_TRUE(out == data) << inPiece;
        // The limit on output pieces holds however large the input pieces are, so a sink can rely
        // on it.
        EXPECT_LE(largestPiece, EntryInflater::kStreamPiece);
    }

    // An error of the sink passes through.
    std::string_view rest = stream;
    // The source gives the whole stream once and is empty from then on. The sink throws on its
    // first piece, and the exception must reach the caller and not turn into a false result.
    EXPECT_THROW(
        inflater.inflateStream([&] { return bytesOf(std::exchange(rest, {})); },
                               [](std::span<const std::uint8_t>) { throw std::runtime_error("full"); }),
        std::runtime_error);
}

TEST(EntryInflaterTest, WholeInflateOnlyWithinTheLimit) {
    const std::string data(1 << 20, 'q');
    EntryInflater inflater;
    // One byte over the limit gives false with an empty error text. That is how a caller tells an
    // entry too large to unpack whole from a damaged one.
    EXPECT_FALSE(inflater.inflateWithin(bytesOf(zlibStream(data)), data.size() - 1));
    EXPECT_EQ(inflater.error(), "");
    // The limit itself is still allowed.
    ASSERT_TRUE(inflater.inflateWithin(bytesOf(zlibStream(data)), data.size()));
    EXPECT_EQ(inflater.output(), data);
    // A stream the fast decoder refuses goes to the streaming inflate as well.
    EXPECT_FALSE(inflater.inflateWithin(bytesOf(zlibStreamWithDictionary("text")), data.size()));
}

TEST(EntryInflaterTest, IgnoresTrailingBytesAndGrowsTheOutput) {
    EntryInflater inflater;
    const std::string text = "contents";
    ASSERT_TRUE(inflater.inflate(bytesOf(zlibStream(text) + "trailing bytes")));
    EXPECT_EQ(inflater.output(), text);

    // Far more output than any first guess from the input size.
    const std::string zeros(5 << 20, '\0');
    // 5 MiB of zeros shrink to a few kilobytes, so the output buffer has to grow on the way.
    ASSERT_TRUE(inflater.inflate(bytesOf(zlibStream(zeros, 9))));
    EXPECT_EQ(inflater.output().size(), zeros.size());
    EXPECT_EQ(inflater.output(), zeros);

    // A small entry after a large one gets exactly its own bytes.
    ASSERT_TRUE(inflater.inflate(bytesOf(zlibStream("ab"))));
    // The inflater is used again after the large entry, and none of the earlier zeros may show
    // behind the two letters.
    EXPECT_EQ(inflater.output(), "ab");
    // An entry without contents is a success with empty output, not an error.
    ASSERT_TRUE(inflater.inflate(bytesOf(zlibStream(""))));
    EXPECT_EQ(inflater.output(), "");
    EXPECT_EQ(inflater.error(), "");
}

} // namespace
} // namespace km::test
