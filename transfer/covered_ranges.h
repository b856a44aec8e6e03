// The bytes of an archive that replies have filled so far, as disjoint
// spans: what a part adds that was not there before, and whether a range
// asked for is complete.
#pragma once

#include "transfer/delta_plan.h"

#include <cstdint>
#include <map>

namespace km {

class CoveredRanges {
public:
    // Marks `range` as filled; returns how many of its bytes were not yet.
    std::int64_t add(const ByteRange& range);
    bool covers(const ByteRange& range) const;
    void clear() { spans_.clear(); }

private:
    std::map<std::int64_t, std::int64_t> spans_; // first -> last, disjoint, not adjacent
};

} // namespace km
