// The plan of one package's entries: where each entry's bytes lie and
// whether it inflates ahead on the pool or piece by piece in its turn.
#pragma once

#include "install/archive_reader.h"
#include "install/inflate_pool.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

namespace km {

// One manifest line and what its turn does: nothing (a finder store file),
// say it is left as it stands (an update's unchanged entry), raise the error
// met while finding its bytes, take it inflated from the pool, or inflate it
// piece by piece into its file. Its texts are views into the plan's
// manifest: an entry costs a few words, not copies of its line.
struct PlannedEntry {
    std::string_view relativePath; // as splitManifestLine gives it; the line starts here
    std::uint64_t offset = 0;      // of the stored bytes in the archive
    std::uint32_t size = 0;        // stored bytes (a manifest size is a 32-bit number)
    bool finderStore = false;
    bool pooled = false;
    bool unchanged = false;
    ArchiveReader::Extent extent() const { return {offset, size}; }
};

struct EntryPlan {
    std::shared_ptr<const ManifestText> manifest; // what the entries' views point into
    std::vector<PlannedEntry> entries;
    // Met while finding the bytes of the last entry, whose turn ends the package.
    std::exception_ptr error;
    std::exception_ptr errorOf(std::size_t entry) const {
        return entry + 1 == entries.size() ? error : nullptr;
    }
    // The entry's whole manifest line.
    std::string_view lineOf(const PlannedEntry& entry) const {
        return manifest->lineAt(entry.relativePath.data());
    }
};

// Walks the entries up to the first one whose bytes cannot be found (whose
// turn ends the package).
EntryPlan planEntries(ArchiveEntries entries, std::size_t streamThreshold);
// The extents of the entries that inflate on the pool, in manifest order.
std::vector<ArchiveReader::Extent> pooledExtents(const std::vector<PlannedEntry>& plan);

// Gives an entry's bytes back to the pool on every way out.
class TakenEntry {
public:
    explicit TakenEntry(InflatePool& pool) : pool_(pool), result_(pool.take()) {}
    ~TakenEntry() { pool_.release(result_); }
    TakenEntry(const TakenEntry&) = delete;
    TakenEntry& operator=(const TakenEntry&) = delete;
    const InflatePool::Result& operator*() const { return result_; }
    const InflatePool::Result* operator->() const { return &result_; }

private:
    InflatePool& pool_;
    InflatePool::Result result_;
};

} // namespace km
