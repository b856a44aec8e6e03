// How an update cuts its ranges into requests and what it finds worth
// fetching: the ranges per request followed from the replies, the Range line
// kept short, the bound on requests and the cost rule on archives of
// thousands of entries.
#include "transfer/delta_plan.h"
#include "transfer/range_batches.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace km {
namespace {

// Replies are fed in order, and the count drops to what was answered when that is fewer than
// asked, but not none. After {200, 10} the count is 10: {3, 3} leaves it, since a short last batch
// answered whole says nothing about a limit, and {200, 50} does not raise it.
TEST(RangeBatchesTest, TheRangesPerRequestFollowWhatTheRepliesHeld) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::size_t>> replies; // asked, answered
        std::size_t perRequest;
    };
    const std::vector<Case> cases = {
        {"no reply yet", {}, kFirstRangesPerRequest},
        {"every range answered", {{200, 200}, {200, 200}}, 200},
        {"the first ten answered", {{200, 10}}, 10},
        {"ten, then all of the ten", {{200, 10}, {10, 10}}, 10},
        {"a smaller last batch answered whole", {{200, 10}, {3, 3}}, 10},
        {"it never grows again", {{200, 10}, {200, 50}}, 10},
        {"only the first range", {{200, 1}}, 1},
        {"no range answered leaves the count", {{200, 0}}, kFirstRangesPerRequest},
        {"fewer answered later shrinks it further", {{200, 100}, {100, 7}}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The count carries what earlier replies taught it, so each case needs a fresh one.
        RangeCount count;
        for (const auto& [asked, answered] : c.replies)
            count.replied(asked, answered);
        EXPECT_EQ(count.perRequest(), c.perRequest);
    }
}

// Both ends of a range are inclusive, hence the minus one: start 0, step 100 and length 4 give
// 0-3, 100-103, 200-203 and so on.
std::vector<ByteRange> spaced(std::size_t count, std::int64_t start, std::int64_t step, std::int64_t length) {
    std::vector<ByteRange> out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t first = start + static_cast<std::int64_t>(i) * step;
        out.push_back({first, first + length - 1});
    }
    return out;
}

// The end is the index after the batch's last range, so it can be the next batch's start. It stops
// at the list's end: from 450 with 200 a request it is 500, not 650.
TEST(RangeBatchesTest, ABatchHoldsTheRangesAskedForWithinTheLongestRangeLine) {
    struct Case {
        const char* what;
        std::vector<ByteRange> ranges;
        std::size_t at;
        std::size_t perRequest;
        std::size_t end;
    };
    // In the long case, 249 ranges of 24 characters, less the last comma, take 5,975 before the
    // header's own text, so the line's length ends the batch well before the 1000 asked for. In
    // the last case a count of 0 still moves the end on by one; an end equal to the start would
    // keep a loop over batches from advancing.
    const std::vector<Case> cases = {
        {"fewer ranges than a batch", spaced(5, 0, 100, 4), 0, 200, 5},
        {"a batch of the count", spaced(500, 0, 100, 4), 0, 200, 200},
        {"from the middle", spaced(500, 0, 100, 4), 450, 200, 500},
        {"ten at a time", spaced(500, 0, 100, 4), 20, 10, 30},
        // Offsets of eleven digits: "12345678901-12345678904," takes 24.
        {"long offsets cut the batch short", spaced(500, 10'000'000'000, 60'000, 4), 0, 1000, 249},
        {"a count of none still asks for one", spaced(3, 0, 100, 4), 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t end = batchEnd(c.ranges, c.at, c.perRequest);
        EXPECT_EQ(end, c.end);
        EXPECT_LE(rangeLine(c.ranges, c.at, end).size(), kLongestRangeLine);
    }
}

TEST(RangeBatchesTest, TheRequestsOfAnUpdateAreBoundByItsEntries) {
    // One request per 64 entries, rounded up, but no fewer than 32 and no more than 2000. So 2048
    // entries give exactly 32, 2049 give 33, 100,000 give 1562.5 and so 1563, and 128,000 just
    // reach the upper bound.
    const std::vector<std::pair<std::size_t, int>> cases = {
        {0, 32}, {20, 32}, {2048, 32}, {2049, 33}, {100'000, 1563}, {128'000, 2000}, {10'000'000, 2000},
    };
    for (const auto& [entries, bound] : cases)
        EXPECT_EQ(requestBound(entries), bound) << entries << " entries";
}

TEST(RangeBatchesTest, TheCostRuleWeighsBytesFramingHeadersAndRoundTrips) {
    // 100,000 entries of 60,000 bytes: the trailers of those of the same
    // size, then 1 % of the entries.
    constexpr std::int64_t kEntry = 60'000;
    // Six billion bytes do not fit in 32 bits; the product is right because kEntry is already 64
    // bits wide.
    constexpr std::int64_t kArchive = 100'000 * kEntry;
    // Each range is the last four bytes of an entry, 396,000 bytes in all. The changed ranges
    // below are every hundredth entry whole, 60 million bytes.
    const std::vector<ByteRange> trailers = spaced(99'000, kEntry - 4, kEntry, 4);
    const std::vector<ByteRange> changed = spaced(1'000, 0, 100 * kEntry, kEntry);
    struct Case {
        const char* what;
        std::vector<ByteRange> ranges;
        std::int64_t archive;
        std::size_t perRequest;
        std::int64_t requests;
        bool cheaper;
    };
    // The requests are the ranges divided by those per request, rounded up: 99,000 / 200 = 495.
    // Few bytes alone do not decide: the 600 trailers are 2,400 bytes of 3,000,000, but each
    // request spares only about 5,000 bytes and the fetch is refused, while the 20 trailers spare
    // about 20,000 each and pass. One range over the whole archive saves nothing and is refused
    // too.
    const std::vector<Case> cases = {
        {"the trailers of 99,000 entries, 200 a request", trailers, kArchive, 200, 495, true},
        {"the trailers of 99,000 entries, one a request", trailers, kArchive, 1, 99'000, true},
        {"1 % of the entries, 200 a request", changed, kArchive, 200, 5, true},
        {"1 % of the entries, ten a request", changed, kArchive, 10, 100, true},
        {"the trailers of 8,000 tiny entries, one a request", spaced(8'000, 12, 16, 4), 8'000 * 16, 1, 8'000,
         false},
        {"the trailers of 20 entries, one a request", spaced(20, 19'996, 20'000, 4), 400'000, 1, 20, true},
        {"the trailers of 600 entries of 5,000 bytes, one a request", spaced(600, 4'996, 5'000, 4), 3'000'000,
         1, 600, false},
        {"every byte in one range", {{0, kArchive - 1}}, kArchive, 200, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FetchCost cost = costOf(c.ranges, c.archive, c.perRequest);
        EXPECT_EQ(cost.requests, c.requests);
        // Only a lower bound: the headers must count at least the fixed share of each request, and
        // may count more.
        EXPECT_GE(cost.headers, cost.requests * kRequestHeaderBytes);
        EXPECT_EQ(clearlyCheaper(cost, c.archive), c.cheaper)
            << cost.bytes << " bytes, " << cost.headers << " of headers, " << cost.requests << " requests";
    }
}

} // namespace
} // namespace km
