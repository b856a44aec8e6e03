/*
 * Walks the manifest in order, letting the reader step over each entry's bytes to learn where they
 * lie, and keeps a size or position failure in the plan instead of throwing it.
 */
#include "install/entry_plan.h"

namespace km {

std::vector<PlannedEntry> planEntries(ArchiveReader& reader, const std::vector<std::string>& lines,
                                      std::size_t streamThreshold) {
    std::vector<PlannedEntry> plan;
    plan.reserve(lines.size());
    for (const std::string& line : lines) {
        PlannedEntry& entry = plan.emplace_back();
        entry.line = splitManifestLine(line);
        if (entry.line.finderStore) {
            continue;
        }
        try {
            const std::int32_t size = parseSizeText(entry.line.sizeText);
            entry.extent = reader.skipEntry(size); // refuses a size of zero or less
            // The size is positive here, so the cast keeps its value; a threshold of 256 pools
            // entries of up to 128 compressed bytes.
            entry.pooled = static_cast<std::size_t>(size) <= streamThreshold / 2;
        } catch (...) {
            // Later positions build on this size, so the plan ends here with the failed entry
            // last.
            entry.error = std::current_exception();
            break;
        }
    }
    return plan;
}

std::vector<ArchiveReader::Extent> pooledExtents(const std::vector<PlannedEntry>& plan) {
    std::vector<ArchiveReader::Extent> extents;
    for (const PlannedEntry& entry : plan) {
        if (entry.pooled) {
            extents.push_back(entry.extent);
        }
    }
    return extents;
}

} // namespace km
