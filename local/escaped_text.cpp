/*
 * Decodes text one UTF-8 character at a time and decides for each whether it is copied or written
 * as hex escapes. The excerpt loop relies on a reported length of 0 to step over a stray byte, so
 * broken input still moves forward.
 */
#include "local/escaped_text.h"

#include "local/text_codec.h"

namespace km {

namespace {

// The length of the valid UTF-8 character at the start of `text`; 0 when it
// starts with a byte that begins none.
std::size_t utf8CharLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    // C0 and C1 could only start overlong forms and F5 upwards lies beyond U+10FFFF, so they get 0
    // like continuation bytes.
    const std::size_t length = lead < 0x80                    ? 1
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || length > text.size() || !isValidUtf8(text.substr(0, length)))
        return 0;
    return length;
}

} // namespace

LeadingChar leadingChar(std::string_view text) {
    const std::size_t length = utf8CharLength(text);
    const auto byte = static_cast<unsigned char>(text.front());
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so the second byte decides.
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
    return {length, length != 0 && byte >= 0x20 && byte != 0x7F && !c1};
}

std::string escapedExcerpt(std::string_view text, std::size_t maxChars) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t shown = 0;
    while (!text.empty()) {
        // Tested only while text remains: with a limit of 3, "abc" stays whole and "abcd" becomes
        // "abc…".
        if (shown == maxChars) {
            out += "\u2026";
            break;
        }
        const auto [length, printable] = leadingChar(text);
        if (!printable) {
            // A two-byte control such as C2 85 gives "\xC2\x85" yet counts as one character shown.
            const std::size_t count = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < count; ++i) {
                const auto b = static_cast<unsigned char>(text[i]);
                out += "\\x";
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
            }
            text.remove_prefix(count);
        } else {
            if (text.front() == '\\')
                out += '\\';
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
        ++shown;
    }
    return out;
}

} // namespace km
