#include "session/version_check.h"

#include <gmock/gmock.h>

namespace km::test {
namespace {

// What "installer.ver" may hold, against this build's 1.1.7.
TEST(VersionCheckTest, TheServersVersionIsNewerOnlyWhenItsNumbersAreGreater) {
    struct Case {
        const char* served;
        bool newer;
    };
    const Case cases[] = {
        {"1.1.7", false},
        {"1.1.8", true},
        {"1.1.10", true}, // numbers, not texts: 10 > 7
        {"1.2", true},
        {"2", true},
        {"1.1.6", false},
        {"1.0.99", false},
        {"1.1.7\n", false}, // the line break a text file ends with
        {"1.1.8\r\n", true},
        {" \t1.1.8 ", true},
        {"1.1.7.0", false}, // a missing number counts as 0
        {"1.1.7.1", true},
        {"1.1.07", false},
        {"01.01.008", true},
        {"1.1.99999999999999999999999", true}, // beyond 64 bits
        {"", false},                           // no answer
        {"ERROR: HTTP/1.1 404 Not Found", false},
        {"v1.2", false},
        {"1..8", false},
        {"1.1.8.", false},
        {"1.1.8 beta", false},
        {"1.1.8\n2.0", false},
        {"-1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.served)));
        EXPECT_EQ(isServerVersionNewer("1.1.7", c.served), c.newer);
    }
}

} // namespace
} // namespace km::test
