// How an update splits its ranges into requests: as many ranges per request
// as the service answers (followed from its replies), a Range line short
// enough for the header limits of common web servers, and a hard bound on
// the requests of one update that no reply can raise.
#pragma once

#include "transfer/delta_plan.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace km {

// Ranges asked at first in one request. A server that takes more than it
// answers (apache's default limit is 200) sends the whole resource instead;
// a server that answers fewer (the first ten, say) shows it in its reply.
inline constexpr std::size_t kFirstRangesPerRequest = 200;
// The longest Range line sent: common servers refuse header lines of 8 KiB.
inline constexpr std::size_t kLongestRangeLine = 6000;

// The ranges per request, following what the replies show.
class RangeCount {
public:
    std::size_t perRequest() const { return perRequest_; }
    // A reply to `asked` ranges held `answered` of them whole: a service
    // that answered fewer than asked (and some) is asked that many from
    // now on. It never grows again.
    void replied(std::size_t asked, std::size_t answered);

private:
    std::size_t perRequest_ = kFirstRangesPerRequest;
};

// The end of the batch of ranges that starts at `at`: at most `perRequest`
// ranges whose Range line stays within kLongestRangeLine (one at least).
std::size_t batchEnd(const std::vector<ByteRange>& ranges, std::size_t at, std::size_t perRequest);

// The digits of a byte offset written in decimal.
std::size_t decimalDigits(std::int64_t value);

// "Range: bytes=a-b,c-d,..." for the ranges from `begin` to `end`.
std::string rangeLine(const std::vector<ByteRange>& ranges, std::size_t begin, std::size_t end);

// The most requests one update of an archive of `entries` entries may make,
// whatever the service answers: one per 64 entries, at least 32 and never
// more than 2,000.
int requestBound(std::size_t entries);

} // namespace km
