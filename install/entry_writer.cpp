#include "install/entry_writer.h"

#include "install/new_folders.h"
#include "install/staged_write.h"

#include <libdeflate.h>

#include <memory>

namespace km {

namespace {

// The folder that holds `path`, without a slash at its end.
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

EntryWriter::EntryWriter(const std::string& destination, const std::string& archiveName,
                         const std::vector<PlannedEntry>& plan, const std::vector<std::string>& targets,
                         DiskSpaceGuard& guard)
    : destination_(destination), archiveName_(archiveName), plan_(plan), guard_(guard) {
    for (std::size_t i = 0; i < plan.size(); ++i)
        if (plan[i].pooled)
            entryOfJob_.push_back(static_cast<std::uint32_t>(i));
    // The folders of all targets, once each, against the targets themselves.
    std::unordered_set<std::string> folders;
    for (const std::string& target : targets)
        for (std::string folder = parentOf(target);
             folder.size() > destination.size() && folders.insert(folder).second; folder = parentOf(folder)) {
        }
    for (const std::string& target : targets)
        if (folders.count(target) != 0)
            inTurn_.insert(target);
    // A path that two entries (or an entry and a mono twin) write: which
    // file ends there depends on their order.
    std::unordered_set<std::string_view> seen;
    for (const std::string& target : targets)
        if (!seen.insert(target).second)
            renamedInTurn_.insert(target);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!plan[i].pooled || !isStereoSample(plan[i].archived.parts.relativePath))
            continue;
        const Placement place = placeFile(destination, plan[i].archived.parts.relativePath, archiveName);
        if (!place.twin.empty() && !seen.insert(place.twin).second)
            renamedInTurn_.insert(place.twin);
    }
}

bool EntryWriter::inItsTurn(const std::string& target) const {
    if (inTurn_.empty())
        return false;
    for (std::string at = parentOf(target); at.size() > destination_.size(); at = parentOf(at))
        if (inTurn_.count(at) != 0)
            return true;
    return false;
}

bool EntryWriter::write(std::size_t job, InflatePool::Result& result) const noexcept {
    try {
        const PlannedEntry& entry = plan_[entryOfJob_[job]];
        auto staged = std::make_unique<StagedWrite>();
        staged->place = placeFile(destination_, entry.archived.parts.relativePath, archiveName_);
        if (!staged->place.refusal.empty()) {
            result.staged = std::move(staged);
            return false;
        }
        if (inItsTurn(staged->place.target))
            return true;
        const std::string& target = staged->place.target;
        try {
            try {
                staged->file.emplace(target, guard_, true);
            } catch (const FileError&) {
                // Mostly a folder not made yet.
                const std::string folder = folderOf(target);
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
                if (renamedInTurn_.count(target) == 0 && renamedInTurn_.count(staged->place.twin) == 0)
                    placed = staged->file->commitIfFree();
                if (placed) {
                    staged->placedAhead(*placed);
                } else {
                    staged->file->close();
                    staged->adler = libdeflate_adler32(1, bytes.data(), bytes.size());
                }
            }
        } catch (const NoRoomAhead&) {
            return true; // a disk near its reserve: written in its turn
        } catch (...) {
            staged->file.reset();
            staged->error = std::current_exception();
        }
        const bool keep = !staged->place.twin.empty();
        result.staged = std::move(staged);
        return keep;
    } catch (...) {
        // Out of memory before anything was written: the entry waits for its turn.
        return true;
    }
}

} // namespace km
