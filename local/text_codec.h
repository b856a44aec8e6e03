// Text encodings of the manager's files: byte order marks, UTF-16, line splitting.
// In memory all text is UTF-8 std::string.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace km {

enum class TextEncoding { Utf8, Utf16LE, Utf16BE };

struct DecodedText {
    std::string text; // UTF-8, mark dropped
    TextEncoding encoding = TextEncoding::Utf8;
    bool hadMark = false;
};

// EF BB BF, then FF FE, then FE FF; no mark means UTF-8. Invalid UTF-8 reads
// as U+FFFD, as in utf8ToUtf16.
DecodedText decodeWithMark(std::string_view bytes);
// The mark of `encoding` followed by the text in that encoding.
std::string encodeWithMark(std::string_view utf8, TextEncoding encoding);

std::string utf16ToUtf8(std::u16string_view text);
// Invalid UTF-8 becomes U+FFFD: one for each maximal part of a sequence that
// cannot be completed (an overlong form, an encoded surrogate and a code
// point above U+10FFFF give one per byte).
std::u16string utf8ToUtf16(std::string_view text);
// The same reading of UTF-8, written back as UTF-8: always valid text.
std::string toValidUtf8(std::string_view text);

// True when the bytes are UTF-8 as utf8ToUtf16 reads it without a single
// replacement.
bool isValidUtf8(std::string_view text);

// Bytes in the charset named `charset` (lower case, as charsetOf gives it)
// as UTF-8: "utf-8" reads as toValidUtf8 does; no charset, ISO-8859-1 and
// any charset the system cannot convert read each byte as the character of
// that code; every other one goes through iconv, a byte it cannot read
// becoming U+FFFD.
std::string decodeCharset(std::string_view bytes, std::string_view charset);

// The first `count` characters (code points) of a UTF-8 text; a character is
// never cut in two.
std::string_view utf8Prefix(std::string_view text, std::size_t count);

// Splits at CR, LF and CR LF; a break at the very end adds no empty line; an
// empty text has no lines; lines are not trimmed.
std::vector<std::string> splitLines(std::string_view text);

// A text list as the manager saves it: UTF-8 with mark, LF after every line.
std::string textListBytes(const std::vector<std::string>& lines);

} // namespace km
