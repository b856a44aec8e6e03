#include "install/entry_plan.h"

namespace km {

std::vector<PlannedEntry> planEntries(ArchiveEntries entries, std::size_t streamThreshold) {
    std::vector<PlannedEntry> plan;
    for (;;) {
        try {
            if (!entries.next())
                break;
        } catch (...) {
            plan.push_back({entries.entry(), std::current_exception()});
            break;
        }
        const ArchiveEntry& archived = entries.entry();
        const bool pooled = !archived.parts.finderStore && archived.size <= streamThreshold / 2;
        plan.push_back({archived, nullptr, pooled});
    }
    return plan;
}

std::vector<ArchiveReader::Extent> pooledExtents(const std::vector<PlannedEntry>& plan) {
    std::vector<ArchiveReader::Extent> extents;
    for (const PlannedEntry& entry : plan) {
        if (entry.pooled) {
            extents.push_back(entry.extent());
        }
    }
    return extents;
}

} // namespace km
