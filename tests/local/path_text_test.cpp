#include "local/path_text.h"

#include <gtest/gtest.h>

namespace km {
namespace {

TEST(ReplaceStringTest, TableOfCases) {
    struct Case {
        const char* text;
        const char* search;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"a.b.c", ".", "", "abc"},
        {"aaa", "aa", "b", "ba"}, // left to right, no overlap
        {"~/Sounds/~x", "~", "/home/u", "/home/u/Sounds//home/ux"},
        {"abc", "", "x", "abc"}, // empty search text is never found
        {"", "a", "b", ""},
        {"aXa", "a", "aa", "aaXaa"}, // a replacement is not searched again
        {"Kick _s CS 01.wav", " CS", "", "Kick _s 01.wav"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplaceString(c.text, c.search, c.replacement), c.expected)
            << c.text << " / " << c.search << " / " << c.replacement;
    }
}

TEST(NormalizeSlashesTest, TurnsBackslashesIntoSlashes) {
    EXPECT_EQ(NormalizeSlashes("a\\b/c\\\\d"), "a/b/c//d");
    EXPECT_EQ(PathSep(), "/");
}

} // namespace
} // namespace km
