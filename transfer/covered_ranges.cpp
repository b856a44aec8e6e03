#include "transfer/covered_ranges.h"

#include <algorithm>
#include <iterator>

namespace km {

std::int64_t CoveredRanges::add(const ByteRange& range) {
    std::int64_t first = range.first;
    std::int64_t last = range.last;
    std::int64_t before = 0; // bytes of the merged spans inside [first, last] already covered
    auto it = spans_.upper_bound(first);
    if (it != spans_.begin() && std::prev(it)->second + 1 >= first)
        --it;
    while (it != spans_.end() && it->first <= last + 1) {
        before += std::max<std::int64_t>(0, std::min(it->second, range.last) -
                                                std::max(it->first, range.first) + 1);
        first = std::min(first, it->first);
        last = std::max(last, it->second);
        it = spans_.erase(it);
    }
    spans_.emplace(first, last);
    return range.length() - before;
}

bool CoveredRanges::covers(const ByteRange& range) const {
    auto it = spans_.upper_bound(range.first);
    if (it == spans_.begin())
        return false;
    --it;
    return it->first <= range.first && range.last <= it->second;
}

} // namespace km
