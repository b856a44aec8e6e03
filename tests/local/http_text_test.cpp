#include "local/http_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace km {
namespace {

TEST(HeaderListItems, SplitAtEveryCommaAndLoseOnlyTheWhiteSpaceAroundEachItem) {
    using Items = std::vector<std::string_view>;
    struct Case {
        std::string list;
        Items items;
    };
    const Case cases[] = {
        {"bytes", {"bytes"}},
        {" none ,\tbytes\t", {"none", "bytes"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"", {""}},
        {" a b ", {"a b"}},       // white space inside an item stays
        {"x\r, y", {"x\r", "y"}}, // only spaces and tabs are white space here
        {"sha-256=:q=:, md5", {"sha-256=:q=:", "md5"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(listItems(c.list), c.items) << c.list;
}

} // namespace
} // namespace km
