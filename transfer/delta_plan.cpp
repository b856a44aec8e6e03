/*
 * Plans how to build a new archive from a staged one plus fetched byte ranges, and estimates what
 * that costs. Layouts read from the manifests go to candidatesFor, which pairs entries by path and
 * size. The pairs that the caller passes on as confirmed go to planDelta, which splits the archive
 * into ranges to fetch and pieces to copy. costOf and trailerCostFromStart put a price on ranges,
 * and clearlyCheaper weighs such a price against a full download. Byte ranges include both their
 * first and last byte.
 */
#include "transfer/delta_plan.h"

#include "transfer/range_batches.h"

#include <algorithm>

namespace km {

namespace {

// Nothing when a size cannot be read or the entries do not fit the archive.
std::optional<ArchiveLayout> layoutFrom(ArchiveEntries entries) {
    ArchiveLayout layout;
    layout.dataStart = static_cast<std::int64_t>(entries.dataStart());
    layout.manifest = entries.manifest();
    layout.entries.reserve(layout.manifest->lines());
    try {
        while (entries.next()) {
            const ArchiveEntry& entry = entries.entry();
            // Skipped lines leave no entry, so an entry's position in the vector can differ from
            // its manifest line; the line index is stored to find its path again.
            if (!entry.parts.finderStore)
                layout.entries.push_back({static_cast<std::int64_t>(entry.offset),
                                          static_cast<std::int32_t>(entry.size),
                                          static_cast<std::uint32_t>(entries.lineIndex())});
        }
    } catch (const IntegerConversionError&) {
        return std::nullopt;
    } catch (const StreamReadError&) {
        return std::nullopt;
    }
    layout.dataEnd = static_cast<std::int64_t>(entries.dataEnd());
    layout.entries.shrink_to_fit();
    return layout;
}

} // namespace

std::optional<ArchiveLayout> layoutOf(std::string_view manifest, std::int64_t archiveSize) {
    // Entry data begins 4 bytes plus the manifest's length into the archive. A negative size is
    // raised to 0 first, because the unsigned cast would turn it into a huge one.
    return layoutFrom(ArchiveEntries(std::make_shared<const ManifestText>(decodeManifestText(manifest)),
                                     4 + manifest.size(),
                                     static_cast<std::uint64_t>(std::max<std::int64_t>(archiveSize, 0))));
}

std::optional<ArchiveLayout> layoutOfFile(const std::string& path) {
    try {
        ArchiveReader reader(path);
        return layoutFrom(reader.entries());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::int64_t DeltaPlan::fetchBytes() const {
    std::int64_t total = 0;
    for (const ByteRange& range : fetch)
        total += range.length();
    return total;
}

// Pairs each new entry with at most one staged entry of equal path and size. The result follows
// the order of the new archive's entries, and its members are indices into the two layouts'
// entries. Equal path and size do not prove equal content.
std::vector<Candidate> candidatesFor(const ArchiveLayout& now, const ArchiveLayout& staged) {
    // The staged entries by path and size, as indices: a path may appear
    // more than once, and each staged entry serves one new entry. Their
    // paths are found in the manifest once, not at every comparison.
    std::vector<std::string_view> paths(staged.entries.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        paths[i] = staged.pathOf(staged.entries[i]);
    auto less = [&](std::uint32_t a, std::uint32_t b) {
        const int order = paths[a].compare(paths[b]);
        const ArchiveLayout::Entry& x = staged.entries[a];
        const ArchiveLayout::Entry& y = staged.entries[b];
        // The index breaks ties, so duplicates are handed out in the staged archive's order.
        return order != 0 ? order < 0 : x.size != y.size ? x.size < y.size : a < b;
    };
    std::vector<std::uint32_t> order(staged.entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::sort(order.begin(), order.end(), less);
    std::vector<bool> taken(order.size(), false);
    std::vector<Candidate> out;
    for (std::size_t i = 0; i < now.entries.size(); ++i) {
        const ArchiveLayout::Entry& entry = now.entries[i];
        // An entry under 4 bytes has no full trailer, and trailerOf would reach back before its
        // start.
        if (entry.size < 4)
            continue;
        const std::string_view path = now.pathOf(entry);
        // The search must compare path and then size, as the sort does. It leaves out the index,
        // so it lands on the first duplicate: with equal staged entries 2 and 5, the first
        // matching new entry gets 2 and the next gets 5.
        auto at = std::lower_bound(order.begin(), order.end(), entry,
                                   [&](std::uint32_t a, const ArchiveLayout::Entry& e) {
                                       const int cmp = paths[a].compare(path);
                                       return cmp != 0 ? cmp < 0 : staged.entries[a].size < e.size;
                                   });
        // The first of the same path and size not given to an entry before.
        for (; at != order.end() && paths[*at] == path && staged.entries[*at].size == entry.size; ++at) {
            const auto slot = static_cast<std::size_t>(at - order.begin());
            if (!taken[slot]) {
                taken[slot] = true;
                out.push_back({static_cast<std::uint32_t>(i), *at});
                break;
            }
        }
    }
    return out;
}

// The last four bytes of the entry, which must hold at least that many: offset 100 and size 50
// give 146 to 149.
ByteRange trailerOf(const ArchiveLayout::Entry& entry) {
    return {entry.offset + entry.size - 4, entry.offset + entry.size - 1};
}

std::vector<ByteRange> mergeRanges(std::vector<ByteRange> ranges, std::int64_t gap) {
    std::sort(ranges.begin(), ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    std::vector<ByteRange> merged;
    for (const ByteRange& range : ranges) {
        // The left side counts the bytes between the two ranges: 0-9 and 15-19 lie 5 apart, so
        // they merge at a gap of 5 but not of 4. Touching ranges give 0 and overlapping ones a
        // negative number, so both merge even at gap 0.
        if (!merged.empty() && range.first - merged.back().last - 1 <= gap)
            merged.back().last = std::max(merged.back().last, range.last);
        else
            merged.push_back(range);
    }
    return merged;
}

DeltaPlan planDelta(const ArchiveLayout& now, const ArchiveLayout& staged,
                    const std::vector<Candidate>& confirmed, std::int64_t archiveSize, std::int64_t known,
                    std::int64_t mergeGap) {
    DeltaPlan plan;
    plan.entries = static_cast<int>(now.entries.size());
    std::vector<bool> reusable(now.entries.size(), false);
    for (const Candidate& c : confirmed)
        reusable[c.entry] = true;

    std::vector<ByteRange> wanted;
    auto want = [&](std::int64_t first, std::int64_t last) {
        // Bytes below `known` are not fetched again: with 150 known, 100-199 becomes 150-199. A
        // range wholly below it, or an empty entry, ends up with first past last and is dropped.
        first = std::max(first, known);
        if (first <= last)
            wanted.push_back({first, last});
    };
    for (std::size_t i = 0; i < now.entries.size(); ++i) {
        const ArchiveLayout::Entry& entry = now.entries[i];
        if (!reusable[i]) {
            ++plan.fetchedEntries;
            want(entry.offset, entry.offset + entry.size - 1);
        }
    }
    // The manifest and whatever follows the last entry come from the new archive.
    want(0, now.dataStart - 1);
    want(now.dataEnd, archiveSize - 1);
    // Merging across a gap can take in a small reusable entry, which still stays in the reuse
    // list, so fetched and reused ranges may overlap.
    plan.fetch = mergeRanges(std::move(wanted), mergeGap);

    // What is neither known nor fetched comes from the staged entries; the
    // entries of a run that lies in the same order in both archives are
    // copied as one piece.
    auto joined = [](const Reuse& a, const Reuse& b) {
        // Both sides must continue without a break: new 100, staged 500, length 50 joins new 150,
        // staged 550, but not new 150, staged 560.
        return a.newOffset + a.length == b.newOffset && a.stagedOffset + a.length == b.stagedOffset;
    };
    for (const Candidate& c : confirmed) {
        const ArchiveLayout::Entry& entry = now.entries[c.entry];
        const Reuse piece{entry.offset, staged.entries[c.staged].offset, entry.size};
        if (!plan.reused.empty() && joined(plan.reused.back(), piece))
            plan.reused.back().length += piece.length;
        else
            plan.reused.push_back(piece);
    }
    // The loop above joins only pieces confirmed one after the other. Sorting by new offset brings
    // the remaining neighbours together for a second pass.
    std::sort(plan.reused.begin(), plan.reused.end(),
              [](const Reuse& a, const Reuse& b) { return a.newOffset < b.newOffset; });
    // Compacts in place: `kept` never runs ahead of `i`, so no piece is overwritten before it is
    // read.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < plan.reused.size(); ++i) {
        if (kept > 0 && joined(plan.reused[kept - 1], plan.reused[i]))
            plan.reused[kept - 1].length += plan.reused[i].length;
        else
            plan.reused[kept++] = plan.reused[i];
    }
    plan.reused.resize(kept);
    return plan;
}

namespace {

// "\r\n--" + a boundary of 16 + "\r\nContent-Type: " + a type of 16 +
// "\r\nContent-Range: bytes " + "-" + "/" + "\r\n\r\n".
constexpr std::int64_t kPartHeadFraming = 4 + 16 + 16 + 16 + 23 + 2 + 4;
// "\r\n--" + a boundary of 16 + "--\r\n".
constexpr std::int64_t kClosingFraming = 4 + 16 + 4;

} // namespace

// For 146-149 of a 1000-byte archive this is 81 fixed bytes plus 3, 3 and 4 digits, 91 in all.
std::int64_t partFraming(const ByteRange& range, std::int64_t archiveSize) {
    return kPartHeadFraming +
           static_cast<std::int64_t>(decimalDigits(range.first) + decimalDigits(range.last) +
                                     decimalDigits(archiveSize));
}

FetchCost costOf(const std::vector<ByteRange>& ranges, std::int64_t archiveSize,
                 std::size_t rangesPerRequest) {
    FetchCost cost;
    for (std::size_t at = 0, end = 0; at < ranges.size(); at = end) {
        // Each batch must end past its start, or the loop would not advance.
        end = batchEnd(ranges, at, rangesPerRequest);
        ++cost.requests;
        cost.headers += kRequestHeaderBytes + static_cast<std::int64_t>(rangeLine(ranges, at, end).size());
        // Part heads and the closing boundary are counted only for a batch of several ranges; a
        // single range is priced as its bare bytes.
        for (std::size_t i = at; i < end; ++i)
            cost.bytes += ranges[i].length() + (end - at > 1 ? partFraming(ranges[i], archiveSize) : 0);
        if (end - at > 1)
            cost.bytes += kClosingFraming;
    }
    return cost;
}

// Estimates the cost of fetching all trailers from only the beginning of the manifest, by pricing
// the entries seen and scaling up by length.
FetchCost trailerCostFromStart(std::string_view start, std::int64_t manifestLength, std::int64_t archiveSize,
                               std::int64_t mergeGap, std::size_t rangesPerRequest) {
    const std::size_t cut = start.find_last_of("\r\n");
    if (cut == std::string_view::npos)
        return {};
    // The last line may be cut short, so only text up to the last line end is used. It holds at
    // least one character, which keeps the division below from being by zero.
    const std::string_view lines = start.substr(0, cut + 1);
    std::optional<ArchiveLayout> seen;
    try {
        seen = layoutOf(lines, archiveSize);
    } catch (const std::exception&) {
        return {}; // a line cut inside a character
    }
    if (!seen)
        return {};
    std::vector<ByteRange> trailers;
    for (const ArchiveLayout::Entry& entry : seen->entries)
        if (entry.size >= 4)
            trailers.push_back(trailerOf(entry));
    const std::vector<ByteRange> merged = mergeRanges(std::move(trailers), mergeGap);
    const double scale = static_cast<double>(manifestLength) / static_cast<double>(lines.size());
    const FetchCost sample = costOf(merged, archiveSize, rangesPerRequest);
    auto scaled = [scale](std::int64_t value) {
        // Adding 0.999 before the cast rounds up: a scale of 2.5 turns 1 request into 3, while
        // whole results stay as they are.
        return static_cast<std::int64_t>(static_cast<double>(value) * scale + 0.999);
    };
    return {scaled(sample.bytes), scaled(sample.headers), scaled(sample.requests)};
}

bool clearlyCheaper(const FetchCost& delta, std::int64_t archiveSize) {
    const std::int64_t full = archiveSize + kRequestHeaderBytes + kRoundTripBytes;
    // The delta may cost at most three quarters of the full download, with round trips counted as
    // bytes. Multiplying both sides avoids rounding: against 1000, a cost of 750 passes and 751
    // does not.
    return (delta.bytes + delta.headers + delta.requests * kRoundTripBytes) * 4 <= full * 3;
}

} // namespace km
