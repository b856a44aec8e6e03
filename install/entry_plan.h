// The plan of one package's entries: where each entry's bytes lie and
// whether it inflates ahead on the pool or piece by piece in its turn.
#pragma once

#include "install/archive_reader.h"
#include "install/inflate_pool.h"

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

namespace km {

// One manifest line and what its turn does: nothing (a finder store file),
// raise the error met while finding its bytes, take it inflated from the
// pool, or inflate it piece by piece into its file.
struct PlannedEntry {
    ArchiveEntry archived;
    std::exception_ptr error;
    bool pooled = false;
    ArchiveReader::Extent extent() const { return {archived.offset, archived.size}; }
};

// Walks the entries up to the first one whose bytes cannot be found (whose
// turn ends the package).
std::vector<PlannedEntry> planEntries(ArchiveEntries entries, std::size_t streamThreshold);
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
