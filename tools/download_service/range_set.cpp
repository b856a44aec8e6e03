/*
 * Turns a Range header into inclusive byte ranges that lie within a file of the given size, in the
 * header's order and without merging overlaps. A header that is malformed, uses another unit or
 * lists too many ranges yields the default RangeSet, meaning the whole file. One that is well
 * formed but reaches no byte of the file is Unsatisfiable instead.
 */
#include "tools/download_service/range_set.h"

#include "local/text_rules.h"

#include <algorithm>
#include <limits>

namespace km::service {
namespace {

// Digits only; a value too large for 64 bits saturates (it is past any end).
bool digits(std::string_view text, uint64_t& out) {
    if (text.empty())
        return false;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<uint64_t>(c - '0');
        // The test comes before the multiplication, so nothing wraps. Once at kMax, `out` stays
        // there for the remaining digits.
        out = out > (kMax - digit) / 10 ? kMax : out * 10 + digit;
    }
    return true;
}

} // namespace

RangeSet parseRangeSet(std::string_view header, uint64_t size) {
    RangeSet whole; // no ranges: the whole file
    const size_t eq = header.find('=');
    if (eq == std::string_view::npos || !equalsIgnoringCase(trimmedOws(header.substr(0, eq)), "bytes"))
        return whole;
    std::string_view rest = header.substr(eq + 1);
    RangeSet set;
    size_t specs = 0;
    for (;;) {
        const size_t comma = rest.find(',');
        const std::string_view spec = trimmedOws(rest.substr(0, comma));
        // A list may hold empty elements; they ask for nothing.
        if (!spec.empty()) {
            if (++specs > kMaxRanges)
                return whole;
            const size_t dash = spec.find('-');
            if (dash == std::string_view::npos)
                return whole;
            const std::string_view firstText = spec.substr(0, dash);
            const std::string_view lastText = spec.substr(dash + 1);
            uint64_t first = 0;
            uint64_t last = 0;
            if (firstText.empty()) {
                // The last n bytes.
                if (!digits(lastText, last))
                    return whole;
                // "-500" on 200 bytes gives 0 to 199. "-0" adds no part but still counts as a
                // spec.
                if (last > 0 && size > 0)
                    set.parts.push_back({size - std::min(last, size), size - 1});
            } else {
                if (!digits(firstText, first) ||
                    (!lastText.empty() && (!digits(lastText, last) || last < first)))
                    return whole;
                // On 200 bytes "150-999" becomes 150 to 199, and "200-" adds nothing. As first <
                // size, size - 1 cannot wrap.
                if (first < size)
                    set.parts.push_back({first, lastText.empty() ? size - 1 : std::min(last, size - 1)});
            }
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (specs == 0)
        return whole;
    // On 200 bytes "bytes=500-" is Unsatisfiable, but "bytes=500-,0-9" keeps the part 0 to 9.
    set.kind = set.parts.empty() ? RangeSet::Kind::Unsatisfiable : RangeSet::Kind::Parts;
    return set;
}

} // namespace km::service
