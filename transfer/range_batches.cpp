/*
 * Cuts a sorted-out list of ranges into requests: batchEnd() finds where a batch stops,
 * rangeLine() writes it, and RangeCount lowers the batch size when replies fall short.
 */
#include "transfer/range_batches.h"

#include <algorithm>

namespace km {

namespace {

constexpr int kFewestBound = 32;
constexpr int kMostBound = 2000;
constexpr std::size_t kEntriesPerRequest = 64;

constexpr std::size_t kRangeLineStart = sizeof "Range: bytes=" - 1;

} // namespace

std::size_t decimalDigits(std::int64_t value) {
    std::size_t count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

void RangeCount::replied(std::size_t asked, std::size_t answered) {
    // Zero is ignored, as it would leave no ranges to ask for. 10 answered of 200 sets the count
    // to 10.
    if (answered > 0 && answered < asked)
        perRequest_ = std::min(perRequest_, answered);
}

// The ranges 0-99 and 100-199 add 4 and 8 characters to the 13 of the line's start, 25 in all. The
// first range is taken whatever its length, so a caller going from batch to batch always advances.
std::size_t batchEnd(const std::vector<ByteRange>& ranges, std::size_t at, std::size_t perRequest) {
    std::size_t length = kRangeLineStart;
    std::size_t end = at;
    const std::size_t most = std::max<std::size_t>(perRequest, 1);
    while (end < ranges.size() && end - at < most) {
        // "first-last" and a comma before every range but the first.
        const std::size_t more =
            decimalDigits(ranges[end].first) + 1 + decimalDigits(ranges[end].last) + (end > at ? 1 : 0);
        if (end > at && length + more > kLongestRangeLine)
            break;
        length += more;
        ++end;
    }
    return end;
}

std::string rangeLine(const std::vector<ByteRange>& ranges, std::size_t begin, std::size_t end) {
    std::string line = "Range: bytes=";
    for (std::size_t i = begin; i < end; ++i) {
        if (i > begin)
            line += ",";
        line += std::to_string(ranges[i].first) + "-" + std::to_string(ranges[i].last);
    }
    return line;
}

int requestBound(std::size_t entries) {
    // Rounded up: 6401 entries give 101 requests, while 100 entries give 2, raised to 32.
    const std::size_t share = (entries + kEntriesPerRequest - 1) / kEntriesPerRequest;
    return static_cast<int>(std::clamp<std::size_t>(share, kFewestBound, kMostBound));
}

} // namespace km
