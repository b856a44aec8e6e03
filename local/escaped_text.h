// Text from a service, an archive or a file, made fit for a line the user
// reads: what is not printable UTF-8 is shown escaped, and a long text is cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace km {

// The character at the start of a text that is not empty: its length in
// bytes, 0 when the text starts with a byte that begins no UTF-8 character
// (then one byte stands for it), and whether it shows as it is; control
// characters (C0, DEL and the C1 range U+0080 to U+009F) do not.
struct LeadingChar {
    std::size_t length = 0;
    bool printable = false;
};
LeadingChar leadingChar(std::string_view text);

// Printable UTF-8 characters stand as they are; "\" becomes "\\", every
// control character and every byte that is no UTF-8 becomes "\xNN". At most
// `maxChars` characters of the text are shown, then "…" when it is longer.
std::string escapedExcerpt(std::string_view text, std::size_t maxChars = 80);

} // namespace km
