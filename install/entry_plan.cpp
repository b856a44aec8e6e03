/*
 * Turns a walk over an archive's entries into a list that says where each entry's stored bytes lie
 * and which of them the pool inflates. pooledExtents() keeps that list's order, so the n-th job
 * handed to the pool is the n-th pooled entry.
 */
#include "install/entry_plan.h"

#include <algorithm>

namespace km {

namespace {

PlannedEntry planned(const ArchiveEntries& walk) {
    const std::string_view line = walk.lineInText();
    PlannedEntry entry;
    entry.relativePath = relativePathOf(line);
    entry.offset = walk.entry().offset;
    entry.size = static_cast<std::uint32_t>(walk.entry().size);
    entry.finderStore = walk.entry().parts.finderStore;
    return entry;
}

} // namespace

EntryPlan planEntries(ArchiveEntries entries, std::size_t streamThreshold) {
    EntryPlan plan;
    plan.manifest = entries.manifest();
    plan.entries.reserve(plan.manifest->lines());
    for (;;) {
        try {
            if (!entries.next())
                break;
        } catch (...) {
            // The entry that failed still goes in, as the last one and with pooled left false:
            // errorOf() ties the error to the last index.
            plan.entries.push_back(planned(entries));
            plan.error = std::current_exception();
            break;
        }
        PlannedEntry entry = planned(entries);
        // With a threshold of 1000, a stored size of 500 is pooled and 501 is not.
        entry.pooled = !entry.finderStore && entry.size <= streamThreshold / 2;
        plan.entries.push_back(entry);
    }
    // A walk that ended early leaves no room for lines never planned.
    plan.entries.shrink_to_fit();
    return plan;
}

std::vector<ArchiveReader::Extent> pooledExtents(const std::vector<PlannedEntry>& plan) {
    std::vector<ArchiveReader::Extent> extents;
    extents.reserve(static_cast<std::size_t>(
        std::count_if(plan.begin(), plan.end(), [](const PlannedEntry& entry) { return entry.pooled; })));
    for (const PlannedEntry& entry : plan) {
        if (entry.pooled) {
            extents.push_back(entry.extent());
        }
    }
    return extents;
}

} // namespace km
