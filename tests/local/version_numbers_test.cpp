/*
 * Checks how a version text is split into numbers and how two versions are ordered, with no value
 * as the answer for a text that is not a version.
 */
#include "local/version_numbers.h"

#include <gmock/gmock.h>

namespace km::test {
namespace {

TEST(VersionNumbersTest, AVersionIsReadWithoutTheBlanksAroundItAndATextOfNoneIsNone) {
    const std::optional<VersionNumbers> read = readVersionNumbers(" 1.01.10\r\n");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->text, "1.01.10");
    EXPECT_EQ(read->numbers, (std::vector<std::string>{"1", "1", "10"}));
    // Each part needs digits and nothing else, so empty parts, signs and suffixes are refused.
    for (const char* none :
         {"", " \n", "ERROR: HTTP/1.1 404 Not Found", "1..2", ".1", "1.", "+1", "1.0-beta"})
        EXPECT_FALSE(readVersionNumbers(none).has_value()) << none;
}

TEST(VersionNumbersTest, VersionsCompareNumberByNumber) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Missing parts count as zero and leading zeros do not count. The 23-digit pair is too large
    // for a 64-bit integer, yet must still differ in its last digit.
    const Case cases[] = {
        {"3.0.10", "3.0.9", 1}, {"3.1", "3.1.0", 0},
        {"2.0.0", "10.0", -1},  {"007", "7", 0},
        {"1.0.0.1", "1", 1},    {"99999999999999999999999", "99999999999999999999998", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersionNumbers(c.a, c.b), c.order) << c.a << " / " << c.b;
        // Swapping the sides must flip the sign.
        EXPECT_EQ(compareVersionNumbers(c.b, c.a), -c.order) << c.b << " / " << c.a;
    }
    EXPECT_EQ(compareVersionNumbers("1.0", "1.x"), std::nullopt);
}

} // namespace
} // namespace km::test
