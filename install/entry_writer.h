// The writer stage of an install: on the pool's threads, an entry that has
// just inflated is written under a temporary name beside its target and
// renamed into place when nothing stands there, and the inflated bytes go
// back to the thread for its next entry. The installer then only logs and
// finishes each entry in its turn (looks at what stands in the way, renames),
// in manifest order; a file placed ahead of an error or a stop is taken back
// (see StagedWrite), so that none of a later entry stays.
//
// Every decision about one entry before its bytes are written is made here,
// on the thread that holds them. An entry whose folder path is also the
// target of a file of the same archive is left to its turn: which of the two
// wins depends on their order; one whose path another entry or twin also
// writes is written ahead and renamed in its turn (see TargetLayout).
#pragma once

#include "install/entry_plan.h"
#include "install/inflate_pool.h"
#include "install/target_layout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace km {

class DiskSpaceGuard;

class EntryWriter {
public:
    // `layout`: every entry of `plan` added, finished.
    EntryWriter(const std::string& destination, const std::string& archiveName,
                const std::vector<PlannedEntry>& plan, TargetLayout layout, DiskSpaceGuard& guard);

    // On a pool thread, for the pooled entry `job` inflated into
    // `result.output`: sets `result.staged` unless the entry is left to its
    // turn. True while the inflated bytes are still needed (the entry is left
    // to its turn, or a mono twin is made from them).
    bool write(std::size_t job, InflatePool::Result& result) const noexcept;

    InflatePool::Finish hook() const {
        return [this](std::size_t job, InflatePool::Result& result) { return write(job, result); };
    }

private:
    const std::string& destination_;
    const std::string& archiveName_;
    const std::vector<PlannedEntry>& plan_;
    DiskSpaceGuard& guard_;
    const TargetLayout layout_;
    std::vector<std::uint32_t> entryOfJob_; // the plan index of each pooled entry
};

} // namespace km
