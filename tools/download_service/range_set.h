// The Range header of a request as RFC 9110 (section 14) reads it: an
// unknown unit or a malformed set is ignored (the whole representation), a
// last position past the end is clamped, ranges that cannot be satisfied are
// dropped, and only a set none of whose ranges can be satisfied is refused.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace km::service {

struct ByteSpan {
    uint64_t first = 0;
    uint64_t last = 0; // inclusive
    bool operator==(const ByteSpan&) const = default;
};

struct RangeSet {
    enum class Kind { Whole, Parts, Unsatisfiable } kind = Kind::Whole;
    std::vector<ByteSpan> parts; // in the order asked, for Parts
};

// More ranges than this in one request are ignored (the whole body), which
// the RFC allows and which bounds the work of one request.
inline constexpr std::size_t kMaxRanges = 1000;

RangeSet parseRangeSet(std::string_view header, uint64_t size);

} // namespace km::service
