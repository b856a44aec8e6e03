// The bytes replies have filled: what each part adds that was not there yet
// (the update's progress counts only that), and whether a range asked for
// is complete.
#include "transfer/covered_ranges.h"

#include <gtest/gtest.h>

#include <vector>

namespace km {
namespace {

// Feeds sequences of byte ranges to a new CoveredRanges per case and checks two answers: how many
// bytes each add reports as new, and afterwards which ranges covers accepts. Ranges include both
// ends, so {10, 19} is ten bytes. The adds run in table order, because each expected count depends
// on the parts added before it.
TEST(CoveredRangesTest, CountsOnlyBytesNotFilledBefore) {
    struct Add {
        ByteRange range;
        std::int64_t fresh;
    };
    struct Case {
        const char* what;
        std::vector<Add> adds;
        std::vector<ByteRange> covered;
        std::vector<ByteRange> notCovered;
    };
    // In the row with several spans, {5, 64} is 60 bytes long and the three spans inside it
    // already hold 30, so add must report 30.
    const Case cases[] = {
        {"one part", {{{10, 19}, 10}}, {{10, 19}, {12, 15}}, {{9, 19}, {10, 20}, {0, 5}}},
        {"the same part twice", {{{10, 19}, 10}, {{10, 19}, 0}}, {{10, 19}}, {{10, 20}}},
        {"parts side by side join", {{{10, 19}, 10}, {{20, 29}, 10}}, {{10, 29}}, {{9, 29}}},
        {"in reverse order", {{{20, 29}, 10}, {{10, 19}, 10}}, {{10, 29}}, {{10, 30}}},
        {"a gap stays open", {{{10, 19}, 10}, {{21, 29}, 9}}, {{10, 19}, {21, 29}}, {{10, 29}, {20, 20}}},
        {"an overlap counts once", {{{10, 19}, 10}, {{15, 24}, 5}}, {{10, 24}}, {{10, 25}}},
        {"a part across several spans",
         {{{10, 19}, 10}, {{30, 39}, 10}, {{50, 59}, 10}, {{5, 64}, 30}},
         {{5, 64}},
         {{4, 64}, {5, 65}}},
        {"a part inside a span", {{{10, 59}, 50}, {{20, 29}, 0}}, {{10, 59}}, {{60, 60}}},
        {"a part that fills a gap exactly",
         {{{10, 19}, 10}, {{30, 39}, 10}, {{20, 29}, 10}},
         {{10, 39}},
         {{9, 39}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoveredRanges covered;
        for (const Add& add : c.adds)
            EXPECT_EQ(covered.add(add.range), add.fresh) << add.range.first << "-" << add.range.last;
        for (const ByteRange& r : c.covered)
            EXPECT_TRUE(covered.covers(r)) << r.first << "-" << r.last;
        // A range filled only in part counts as not covered: after {10, 19}, the range {10, 20}
        // fails for byte 20 alone.
        for (const ByteRange& r : c.notCovered)
            EXPECT_FALSE(covered.covers(r)) << r.first << "-" << r.last;
    }
}

} // namespace
} // namespace km
