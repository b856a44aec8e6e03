/*
 * Checks the conversions between raw file bytes, UTF-8 text, UTF-16 text and lists of lines,
 * mostly with tables of input and expected output. Decoded text is UTF-8 whatever the source
 * encoding was, and decodeWithMark also reports the encoding so that encodeWithMark can write the
 * same one again. Malformed input is not refused: it turns into U+FFFD, and the tables fix how
 * many of them appear. The random test then checks that decoded text no longer changes when it is
 * converted again.
 */
#include "local/text_codec.h"

#include <gtest/gtest.h>

#include <random>

namespace km {
namespace {

const std::string kGrin = "\xF0\x9F\x98\x80"; // U+1F600, a surrogate pair in UTF-16
// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(DecodeWithMarkTest, TableOfMarks) {
    struct Case {
        std::string bytes;
        std::string text;
        TextEncoding encoding;
        // Tells apart two inputs that both report Utf8: text without a mark and text that began
        // with the UTF-8 mark.
        bool hadMark;
    };
    // Some literals are split because a hex escape takes in all hex digits after it: "\xBF"
    // directly followed by "abc" would be read as one escape. Texts with zero bytes pass their
    // length, or they would end at the first zero. The surrogate pair D83D DE00 gives 10000 + 3D *
    // 400 + 200 = 1F600, all in hex.
    const Case cases[] = {
        {"", "", TextEncoding::Utf8, false},
        {"plain \xC3\xBC", "plain \xC3\xBC", TextEncoding::Utf8, false},
        {"\xEF\xBB\xBF"
         "abc",
         "abc", TextEncoding::Utf8, true},
        {"\xEF\xBB\xBF", "", TextEncoding::Utf8, true},
        {"\xEF\xBB", kFffd, TextEncoding::Utf8, false}, // half a mark is text, and not valid UTF-8
        {std::string("\xFF\xFE"
                     "a\0\xFC\0",
                     6),
         "a\xC3\xBC", TextEncoding::Utf16LE, true},
        {std::string("\xFE\xFF\0a\0\xFC", 6), "a\xC3\xBC", TextEncoding::Utf16BE, true},
        {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), kGrin, TextEncoding::Utf16BE, true},
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), kGrin, TextEncoding::Utf16LE, true},
        {"\xFF\xFE"
         "a",
         kFffd, TextEncoding::Utf16LE, true},                               // odd byte at the end
        {"\xEF\xBB\xBF\xFF\xFE", kFffd + kFffd, TextEncoding::Utf8, true},  // UTF-8 mark is tested first
        {"Caf\xE9.txt", "Caf" + kFffd + ".txt", TextEncoding::Utf8, false}, // invalid UTF-8, without mark
        {"\xEF\xBB\xBF"
         "Caf\xE9",
         "Caf" + kFffd, TextEncoding::Utf8, true}, // and with it
    };
    for (const auto& c : cases) {
        DecodedText d = decodeWithMark(c.bytes);
        EXPECT_EQ(d.text, c.text) << testing::PrintToString(c.bytes);
        EXPECT_EQ(d.encoding, c.encoding) << testing::PrintToString(c.bytes);
        EXPECT_EQ(d.hadMark, c.hadMark) << testing::PrintToString(c.bytes);
    }
}

TEST(EncodeWithMarkTest, WritesTheMarkAndRoundTripsEveryEncoding) {
    // Two-byte letters and a surrogate pair, so the round trip covers more than units that fit in
    // one byte.
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e " +
                             kGrin + "\n";
    // UTF-8 output gets a mark too, not just the UTF-16 forms.
    EXPECT_EQ(encodeWithMark("ab", TextEncoding::Utf8), "\xEF\xBB\xBF"
                                                        "ab");
    EXPECT_EQ(encodeWithMark("ab", TextEncoding::Utf16LE), std::string("\xFF\xFE"
                                                                       "a\0b\0",
                                                                       6));
    EXPECT_EQ(encodeWithMark("ab", TextEncoding::Utf16BE), std::string("\xFE\xFF\0a\0b", 6));
    for (auto enc : {TextEncoding::Utf8, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
        DecodedText d = decodeWithMark(encodeWithMark(text, enc));
        EXPECT_EQ(d.text, text);
        EXPECT_EQ(d.encoding, enc);
    }
}

TEST(Utf16ToUtf8Test, PairsJoinAndLoneSurrogatesBecomeReplacementCharacters) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    const Case cases[] = {
        {u"abc", "abc"},
        {u"\u00FC\u20AC", "\xC3\xBC\xE2\x82\xAC"},
        {u"\U0001F600", kGrin},
        {std::u16string{0xD83D}, kFffd},                         // high at the end
        {std::u16string{0xDE00, 'x'}, kFffd + "x"},              // low alone
        {std::u16string{0xDE00, 0xD83D}, kFffd + kFffd},         // pair in the wrong order
        {std::u16string{0xD83D, 0xD83D, 0xDE00}, kFffd + kGrin}, // two highs, then a low
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf16ToUtf8(c.in), c.out);
}

TEST(Utf8ToUtf16Test, ValidTextConvertsAndMalformedBytesBecomeReplacementCharacters) {
    const char16_t r = 0xFFFD;
    struct Case {
        std::string in;
        std::u16string out;
    };
    // The number of replacements follows from where a sequence breaks. E0 cannot be followed by
    // 80, so E0, 80 and AF each count alone and give three. E2 82 is a correct beginning that
    // merely stops early, so both bytes together give one. The limits after ED and F4 work the
    // same way: A0 and 90 lie just past them.
    const Case cases[] = {
        {"abc", u"abc"},
        {"\xC3\xBC\xE2\x82\xAC", u"\u00FC\u20AC"},
        {kGrin, u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\xC0\xAF", {r, r}},               // overlong "/"
        {"\xE0\x80\xAF", {r, r, r}},        // overlong, three bytes
        {"\xED\xA0\x80", {r, r, r}},        // an encoded surrogate
        {"\xF4\x90\x80\x80", {r, r, r, r}}, // above U+10FFFF
        {"a\xE2\x82"
         "b",
         {'a', r, 'b'}},   // cut short in the middle
        {"\xE2\x82", {r}}, // cut short at the end
        {"\x80"
         "a",
         {r, 'a'}}, // stray continuation byte
        {"\xFF", {r}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8ToUtf16(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(ToValidUtf8Test, KeepsValidTextAndReadsInvalidBytesLikeEveryOtherDecoding) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"Caf\xC3\xA9 \xE2\x82\xAC " + kGrin, "Caf\xC3\xA9 \xE2\x82\xAC " + kGrin},
        {"Caf\xE9.txt", "Caf" + kFffd + ".txt"}, // a Latin-1 letter
        {"\xC0\xAF", kFffd + kFffd},             // overlong "/"
        {"\xED\xA0\x80", kFffd + kFffd + kFffd}, // an encoded surrogate
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        {"a\xE2\x82"
         "b",
         "a" + kFffd + "b"},
        {"a\xF0\x9F\x98", "a" + kFffd}, // cut short at the end
        {"\x80\xBF", kFffd + kFffd},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toValidUtf8(c.in), c.out) << testing::PrintToString(c.in);
        // Ties the direct repair to the way through UTF-16: both must place the same number of
        // replacements, or one name could read differently depending on the path it took.
        EXPECT_EQ(toValidUtf8(c.in), utf16ToUtf8(utf8ToUtf16(c.in))) << testing::PrintToString(c.in);
    }
}

// Any bytes at all, read as UTF-8 or as UTF-16, give valid text: converting
// it again changes nothing.
TEST(TextCodecTest, RandomBytesAlwaysDecodeToStableValidText) {
    // The fixed seed makes a failing round come back with the same bytes on the same standard
    // library.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    // Lengths from 0 to 40 cover empty input and, for UTF-16, an odd byte at the end.
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        for (int n = length(rng); n > 0; --n)
            bytes.push_back(static_cast<char>(byte(rng)));
        const std::string fromUtf8 = utf16ToUtf8(utf8ToUtf16(bytes));
        // U+FFFD is itself valid, so a second pass has nothing left to replace. An invalid byte
        // that slipped through the first pass would be replaced now and show up as a difference.
        EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(fromUtf8)), fromUtf8) << testing::PrintToString(bytes);
        // Putting a UTF-16 mark in front makes decodeWithMark read the same random bytes as 16-bit
        // units, once in each byte order.
        for (const char* mark : {"\xFF\xFE", "\xFE\xFF"}) {
            const std::string text = decodeWithMark(mark + bytes).text;
            EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text)), text) << testing::PrintToString(bytes);
        }
    }
}

TEST(SplitLinesTest, TableOfLineBreaks) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string text;
        Lines lines;
    };
    // A break ends a line and does not start another, so "a" and "a\n" both give one line, while
    // "\n" gives one empty line and "" gives none. CR LF counts as one break, so "a\r\r\nb" is CR,
    // then CR LF, with one empty line between them.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r", {"a"}},
        {"\n", {""}},
        {"\r\n\r\n", {"", ""}},
        {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
        {"a\n\rb", {"a", "", "b"}}, // LF CR is two breaks
        {"a\r\r\nb", {"a", "", "b"}},
        {"  x \t\n", {"  x \t"}}, // no trimming
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitLines(c.text), c.lines) << testing::PrintToString(c.text);
}

TEST(TextListBytesTest, MarkThenEveryLineEndedByLf) {
    // An empty list still gives the three bytes of the mark, not an empty file.
    EXPECT_EQ(textListBytes({}), "\xEF\xBB\xBF");
    EXPECT_EQ(textListBytes({"one", "", "three"}), "\xEF\xBB\xBF"
                                                   "one\n\nthree\n");
}

} // namespace
} // namespace km
