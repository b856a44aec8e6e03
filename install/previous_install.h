// What the recorded version of a package put on disk: the staged archive of
// that version, held open from before a new archive is renamed over it (the
// open file keeps its bytes), and the files its entries became. Without it
// nothing at a product path is known to be the program's.
#pragma once

#include "install/archive_reader.h"
#include "install/library_check.h"
#include "local/folders.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace km {

struct Placement;

class PreviousInstall {
public:
    // The staged archive of `id` when its version note says `recordedVersion`;
    // nothing when there is none, it is another version or it cannot be read.
    static std::unique_ptr<PreviousInstall> open(const Folders& folders, std::string_view id,
                                                 const std::string& recordedVersion);

    // The file an entry of the previous version became at `target`, or null.
    const InstalledFile* at(const std::string& target) const;
    // The archive at `path` is this very file: the same version installed again.
    bool isArchive(const std::string& path) const;
    // The new archive's `entry`, placed at `place`, is the previous version's
    // entry there (the same stored size and trailer), and its file and twin
    // stand on disk: an update leaves them as they are.
    bool leavesInPlace(const ArchiveReader& newArchive, const ArchiveEntry& entry,
                       const Placement& place) const;
    // Removes the previous version's files (and twins) that are not in
    // `written` while they still hold what was installed, then the folders
    // that became empty below the destination. Returns the paths removed.
    std::vector<std::string> removeDropped(const std::set<std::string>& written);

    ArchiveReader& reader() { return reader_; }

private:
    PreviousInstall(const std::string& archivePath, std::vector<InstalledFile> files);

    ArchiveReader reader_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::vector<InstalledFile> files_;
    std::unordered_map<std::string, std::size_t> byTarget_;
};

} // namespace km
