#include "transfer/delta_plan.h"

#include <algorithm>
#include <map>

namespace km {

namespace {

// Nothing when a size cannot be read or the entries do not fit the archive.
std::optional<ArchiveLayout> layoutFrom(ArchiveEntries entries) {
    ArchiveLayout layout;
    layout.dataStart = static_cast<std::int64_t>(entries.dataStart());
    try {
        while (entries.next()) {
            const ArchiveEntry& entry = entries.entry();
            if (!entry.parts.finderStore)
                layout.entries.push_back({entry.parts.relativePath, static_cast<std::int64_t>(entry.offset),
                                          static_cast<std::int64_t>(entry.size)});
        }
    } catch (const IntegerConversionError&) {
        return std::nullopt;
    } catch (const StreamReadError&) {
        return std::nullopt;
    }
    layout.dataEnd = static_cast<std::int64_t>(entries.dataEnd());
    return layout;
}

} // namespace

std::optional<ArchiveLayout> layoutOf(std::string_view manifest, std::int64_t archiveSize) {
    return layoutFrom(ArchiveEntries(decodeManifest(manifest), 4 + manifest.size(),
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

std::vector<Candidate> candidatesFor(const ArchiveLayout& now, const ArchiveLayout& staged) {
    // A path may appear more than once; each staged entry serves one new entry.
    std::multimap<std::pair<std::string, std::int64_t>, std::size_t> byPathAndSize;
    for (std::size_t i = 0; i < staged.entries.size(); ++i)
        byPathAndSize.emplace(std::make_pair(staged.entries[i].path, staged.entries[i].size), i);
    std::vector<Candidate> out;
    for (std::size_t i = 0; i < now.entries.size(); ++i) {
        const ArchiveLayout::Entry& entry = now.entries[i];
        if (entry.size < 4)
            continue;
        const auto found = byPathAndSize.find({entry.path, entry.size});
        if (found == byPathAndSize.end())
            continue;
        out.push_back({i, found->second});
        byPathAndSize.erase(found);
    }
    return out;
}

ByteRange trailerOf(const ArchiveLayout::Entry& entry) {
    return {entry.offset + entry.size - 4, entry.offset + entry.size - 1};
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
    std::sort(wanted.begin(), wanted.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    for (const ByteRange& range : wanted) {
        if (!plan.fetch.empty() && range.first - plan.fetch.back().last - 1 <= mergeGap)
            plan.fetch.back().last = std::max(plan.fetch.back().last, range.last);
        else
            plan.fetch.push_back(range);
    }

    // What is neither known nor fetched comes from the staged entries.
    for (const Candidate& c : confirmed) {
        const ArchiveLayout::Entry& entry = now.entries[c.entry];
        plan.reused.push_back({entry.offset, staged.entries[c.staged].offset, entry.size});
    }
    std::sort(plan.reused.begin(), plan.reused.end(),
              [](const Reuse& a, const Reuse& b) { return a.newOffset < b.newOffset; });
    return plan;
}

} // namespace km
