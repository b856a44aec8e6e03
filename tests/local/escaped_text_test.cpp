/*
 * Checks with a table how raw bytes become a short printable excerpt: valid UTF-8 text stays,
 * control and invalid bytes turn into \xNN, and a cut is marked by an ellipsis.
 */
#include "local/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

namespace km {
namespace {

TEST(EscapedExcerpt, ShowsPrintableTextAndEscapesTheRest) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string shown;
    };
    // The limit counts input, not output: with 2, four control bytes give two escapes of four
    // characters each, then the ellipsis.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found", 80, "HTTP/1.1 404 Not Found"},
        {"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xB5", 80, "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xB5"},
        {std::string("a\x00"
                     "b\x1B[31m\x7F",
                     9),
         80, "a\\x00b\\x1B[31m\\x7F"},
        {"\xE9\xFF\xC3", 80, "\\xE9\\xFF\\xC3"}, // no UTF-8: each byte
        {"\xC2\x85x", 80, "\\xC2\\x85x"},        // a C1 control
        {"back\\slash", 80, "back\\\\slash"},    // so that an escape reads one way only
        {"abcdef", 3, "abc\u2026"},
        {"\x01\x02\x03\x04", 2, "\\x01\\x02\u2026"},
        {"abc", 3, "abc"},
        {"", 3, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapedExcerpt(c.text, c.max), c.shown) << c.text;
}

} // namespace
} // namespace km
