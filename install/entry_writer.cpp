/*
 * Runs as the pool's finish step: it finds the plan entry behind a job number, places it, writes
 * its bytes and tells the pool by the return value whether to keep them. What was done, refused or
 * failed travels in result.staged; while that is unset, nothing of the entry stands on disk. The
 * destination, archive name, plan and guard are held by reference and must outlive the writer.
 */
#include "install/entry_writer.h"

#include "install/new_folders.h"
#include "install/staged_write.h"

#include <libdeflate.h>

#include <memory>

namespace km {

EntryWriter::EntryWriter(const std::string& destination, const std::string& archiveName,
                         const std::vector<PlannedEntry>& plan, TargetLayout layout, DiskSpaceGuard& guard)
    : destination_(destination), archiveName_(archiveName), plan_(plan), guard_(guard),
      layout_(std::move(layout)) {
    // Job numbers count pooled entries alone, in plan order: with entries 0 and 2 pooled, job 1 is
    // entry 2.
    for (std::size_t i = 0; i < plan.size(); ++i)
        if (plan[i].pooled)
            entryOfJob_.push_back(static_cast<std::uint32_t>(i));
}

bool EntryWriter::write(std::size_t job, InflatePool::Result& result) const noexcept {
    try {
        const PlannedEntry& entry = plan_[entryOfJob_[job]];
        auto staged = std::make_unique<StagedWrite>();
        staged->place = placeFile(destination_, entry.relativePath, archiveName_);
        if (!staged->place.refusal.empty()) {
            result.staged = std::move(staged);
            return false;
        }
        if (layout_.belowATarget(staged->place.target))
            return true;
        const std::string& target = staged->place.target;
        try {
            try {
                staged->file.emplace(target, guard_, true);
            } catch (const FileError&) {
                // Mostly a folder not made yet.
                const std::string folder = folderOf(target);
                // Success is judged by looking again, which also holds when another thread made
                // the folder meanwhile. If the folder was there all along, an error of the second
                // try goes to the outer catch.
                if (!dirExists(folder))
                    makeDirs(folder);
                staged->pathError = !dirExists(folder);
                if (!staged->pathError)
                    staged->file.emplace(target, guard_, true);
            }
            if (!staged->pathError) {
                const std::string_view bytes = result.output.view();
                staged->file->write(bytes);
                staged->size = bytes.size();
                // Where nothing stands, the file goes into place now; what
                // stands in the way is looked at in the entry's turn.
                std::optional<FileId> placed;
                if (!layout_.shared(target) &&
                    (staged->place.twin.empty() || !layout_.shared(staged->place.twin)))
                    placed = staged->file->commitIfFree();
                if (placed) {
                    staged->placedAhead(*placed);
                } else {
                    staged->file->close();
                    // Taken now, since the bytes may be gone by the entry's turn; 1 is Adler-32's
                    // start value.
                    staged->adler = libdeflate_adler32(1, bytes.data(), bytes.size());
                }
            }
        } catch (const NoRoomAhead&) {
            return true; // a disk near its reserve: written in its turn
        } catch (...) {
            // The error is kept for the entry's turn, as nothing may be thrown out of here.
            staged->file.reset();
            staged->error = std::current_exception();
        }
        // Read before the move below, which leaves staged null.
        const bool keep = !staged->place.twin.empty();
        result.staged = std::move(staged);
        return keep;
    } catch (...) {
        // Out of memory before anything was written: the entry waits for its turn.
        return true;
    }
}

} // namespace km
