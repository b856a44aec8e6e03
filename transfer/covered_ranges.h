// The bytes of an archive that replies have filled so far, as disjoint
// spans: what a part adds that was not there before, and whether a range
// asked for is complete.
#pragma once

#include "transfer/delta_plan.h"

#include <cstdint>
#include <vector>

namespace km {

class CoveredRanges {
public:
    // Marks `range` as filled; returns how many of its bytes were not yet.
    std::int64_t add(const ByteRange& range);
    bool covers(const ByteRange& range) const;
    void clear() { spans_.clear(); }

private:
    // Disjoint, not adjacent, in order: 16 bytes a span, for the 100,000
    // trailers of a large library. Replies come mostly in order, so a span
    // goes in at or near the end.
    std::vector<ByteRange> spans_;
};

} // namespace km
