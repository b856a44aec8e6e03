#include "transfer/covered_ranges.h"

#include <algorithm>

namespace km {

std::int64_t CoveredRanges::add(const ByteRange& range) {
    std::int64_t first = range.first;
    std::int64_t last = range.last;
    std::int64_t before = 0; // bytes of the merged spans inside [first, last] already covered
    // The first span that overlaps or touches the range: every one before it ends short of it.
    const auto from =
        std::lower_bound(spans_.begin(), spans_.end(), first,
                         [](const ByteRange& span, std::int64_t at) { return span.last + 1 < at; });
    auto to = from;
    for (; to != spans_.end() && to->first <= last + 1; ++to) {
        before +=
            std::max<std::int64_t>(0, std::min(to->last, range.last) - std::max(to->first, range.first) + 1);
        first = std::min(first, to->first);
        last = std::max(last, to->last);
    }
    if (from == to) {
        spans_.insert(from, {first, last});
    } else {
        *from = {first, last};
        spans_.erase(from + 1, to);
    }
    return range.length() - before;
}

bool CoveredRanges::covers(const ByteRange& range) const {
    auto it = std::upper_bound(spans_.begin(), spans_.end(), range.first,
                               [](std::int64_t at, const ByteRange& span) { return at < span.first; });
    if (it == spans_.begin())
        return false;
    --it;
    return it->first <= range.first && range.last <= it->last;
}

} // namespace km
