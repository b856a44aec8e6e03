#include "local/text_codec.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>

namespace km {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LEMark = "\xFF\xFE";
constexpr std::string_view kUtf16BEMark = "\xFE\xFF";
constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Picks one to four bytes by the size of `c`: U+20AC takes the third branch and becomes E2 82 AC.
// `c` is not checked here; the callers have already replaced surrogates and values above U+10FFFF.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // The 20 bits left after taking off 0x10000 are split ten and ten: U+1F600 leaves 0xF600,
        // which gives D83D and DE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Raw UTF-16 code units from bytes; an odd byte at the end becomes U+FFFD.
std::u16string unitsFromBytes(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    // The extra unit leaves room for the U+FFFD that an odd last byte adds.
    units.reserve(bytes.size() / 2 + 1);
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    if (i < bytes.size())
        units.push_back(static_cast<char16_t>(kReplacement));
    return units;
}

// Writes units as they come, without pairing surrogates or adding a mark; encodeWithMark puts the
// mark in front.
std::string bytesFromUnits(std::u16string_view units, bool bigEndian) {
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        auto hi = static_cast<char>(u >> 8);
        auto lo = static_cast<char>(u & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
    return out;
}

// Length of the UTF-8 sequence led by `lead`, 0 for a byte that cannot lead.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only lead overlong forms of ASCII, so they fall through to 0, as do the
    // continuation bytes 80 to BF and the bytes from F5 up.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The allowed range of the second byte, which rules out overlong forms,
// encoded surrogates and code points above U+10FFFF.
bool secondByteFits(unsigned char lead, unsigned char second) {
    // For example, ED A0 80 would be the surrogate U+D800, so A0 is refused after ED, while ED 9F
    // BF (U+D7FF) passes.
    switch (lead) {
    case 0xE0:
        return second >= 0xA0 && second <= 0xBF;
    case 0xED:
        return second >= 0x80 && second <= 0x9F;
    case 0xF0:
        return second >= 0x90 && second <= 0xBF;
    case 0xF4:
        return second >= 0x80 && second <= 0x8F;
    default:
        return second >= 0x80 && second <= 0xBF;
    }
}

} // namespace

DecodedText decodeWithMark(std::string_view bytes) {
    DecodedText out;
    // The three marks begin with different bytes, so at most one test can match. Only the leading
    // mark is dropped; a second one stays in the text as U+FEFF.
    if (bytes.starts_with(kUtf8Mark)) {
        out.hadMark = true;
        out.text = toValidUtf8(bytes.substr(kUtf8Mark.size()));
    } else if (bytes.starts_with(kUtf16LEMark)) {
        out.hadMark = true;
        out.encoding = TextEncoding::Utf16LE;
        out.text = utf16ToUtf8(unitsFromBytes(bytes.substr(kUtf16LEMark.size()), false));
    } else if (bytes.starts_with(kUtf16BEMark)) {
        out.hadMark = true;
        out.encoding = TextEncoding::Utf16BE;
        out.text = utf16ToUtf8(unitsFromBytes(bytes.substr(kUtf16BEMark.size()), true));
    } else {
        out.text = toValidUtf8(bytes);
    }
    return out;
}

std::string encodeWithMark(std::string_view utf8, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf16LE:
        return std::string(kUtf16LEMark) + bytesFromUnits(utf8ToUtf16(utf8), false);
    case TextEncoding::Utf16BE:
        return std::string(kUtf16BEMark) + bytesFromUnits(utf8ToUtf16(utf8), true);
    case TextEncoding::Utf8:
        break;
    }
    // The UTF-8 form appends the bytes as given, whereas the UTF-16 forms pass through
    // utf8ToUtf16, which replaces invalid sequences.
    std::string out(kUtf8Mark);
    out.append(utf8);
    return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            // Reverses the split in appendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // U+1F600. The extra step of `i` skips the low half, which would otherwise be read
            // again as a lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            c = kReplacement; // a surrogate without its partner
        }
        appendUtf8(out, c);
    }
    return out;
}

namespace {

// Calls `emit` with each code point of a UTF-8 text. A malformed sequence
// gives one U+FFFD per maximal bad part: the lead and whatever continuation
// bytes were valid so far. Every UTF-8 text the program reads goes through
// here, so invalid bytes read the same wherever they come from.
template <typename Emit> void decodeUtf8(std::string_view text, Emit emit) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        int length = sequenceLength(lead);
        if (length == 1) {
            emit(static_cast<char32_t>(lead));
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte. A length of 0 also lands in the last case, but
        // its value is dropped because `complete` starts out false.
        char32_t c = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        // The lead always counts as used, so each pass moves forward even on a byte that cannot
        // lead.
        std::size_t used = 1;
        bool complete = length > 0;
        for (int k = 1; complete && k < length; ++k) {
            if (i + used >= text.size()) {
                complete = false;
                break;
            }
            auto next = static_cast<unsigned char>(text[i + used]);
            bool fits = k == 1 ? secondByteFits(lead, next) : (next & 0xC0) == 0x80;
            // The byte that does not fit is not consumed and is read next as a lead: E2 82 41
            // gives one U+FFFD and then "A".
            if (!fits) {
                complete = false;
                break;
            }
            c = (c << 6) | (next & 0x3F);
            ++used;
        }
        emit(complete ? c : kReplacement);
        i += used;
    }
}

} // namespace

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    decodeUtf8(text, [&out](char32_t c) { appendUtf16(out, c); });
    return out;
}

std::string toValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    decodeUtf8(text, [&out](char32_t c) { appendUtf8(out, c); });
    return out;
}

bool isValidUtf8(std::string_view text) {
    // Works because overlong forms are refused, so a valid sequence is written back with the same
    // bytes. A genuine U+FFFD in the text (EF BF BD) also comes back unchanged and counts as
    // valid.
    return toValidUtf8(text) == text;
}

namespace {

std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // The byte value is the code point and stays below 0x100, so two bytes are enough: E9
            // becomes C3 A9.
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

// Converts with iconv; false when the charset is unknown to it.
bool iconvToUtf8(std::string_view bytes, const std::string& charset, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) // NOLINT(performance-no-int-to-ptr): iconv_open's failure value
        return false;
    out.clear();
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte the charset cannot read (or a cut sequence at the end)
            // becomes the replacement character.
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return true;
}

} // namespace

std::string decodeCharset(std::string_view bytes, std::string_view charset) {
    // UTF-8 is kept away from iconv so that errors follow the rule of decodeUtf8: a cut E2 82 at
    // the end gives one U+FFFD here, where iconvToUtf8 would add one for each byte it skips.
    if (charset == "utf-8" || charset == "utf8")
        return toValidUtf8(bytes);
    if (charset.empty() || charset == "iso-8859-1" || charset == "latin1")
        return latin1ToUtf8(bytes);
    std::string out;
    if (iconvToUtf8(bytes, std::string(charset), out))
        return out;
    return latin1ToUtf8(bytes);
}

std::string_view utf8Prefix(std::string_view text, std::size_t count) {
    // Every character begins with a byte that is no continuation byte (10xxxxxx).
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The cut falls at the start of the first character beyond `count`, so the last one
            // kept has all its bytes: C3 A9 41 with a count of 1 returns C3 A9. The result is a
            // view into the caller's text and must not outlive it.
            if (chars == count)
                return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.emplace_back(text.substr(start, i - start));
        // CR LF is stepped over as one break, so "a\r\n\r\nb" gives "a", "" and "b"; taken singly,
        // each pair would add another empty line.
        i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::string textListBytes(const std::vector<std::string>& lines) {
    // An empty list gives the mark alone, which decodeWithMark and splitLines read back as no
    // lines. A line must not hold CR or LF itself, or it comes back as several.
    std::string out(kUtf8Mark);
    for (const auto& line : lines) {
        out.append(line);
        out.push_back('\n');
    }
    return out;
}

} // namespace km
