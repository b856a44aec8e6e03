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
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace km {

struct Placement;

class PathHashes;

class PreviousInstall {
public:
    // The staged archive of `id` when its version note says `recordedVersion`;
    // nothing when there is none, it is another version or it cannot be read.
    static std::unique_ptr<PreviousInstall> open(const Folders& folders, std::string_view id,
                                                 const std::string& recordedVersion);

    // The file an entry of the previous version became at `target`, or nothing.
    std::optional<InstalledFile> at(const std::string& target);
    // The archive at `path` is this very file: the same version installed again.
    bool isArchive(const std::string& path) const;
    // The new archive's entry whose bytes lie at `entry`, placed at `place`,
    // is the previous version's entry there (the same stored size and
    // trailer), and its file and twin stand on disk: an update leaves them
    // as they are.
    bool leavesInPlace(const ArchiveReader& newArchive, const ArchiveReader::Extent& entry,
                       const Placement& place);
    // Removes the previous version's files (and twins) that are not in
    // `written` while they still hold what was installed, then the folders
    // that became empty below the destination. Returns the paths removed.
    std::vector<std::string> removeDropped(const PathHashes& written);

    ArchiveReader& reader() { return reader_; }

private:
    // One installed file in a few words: its target and twin are placed
    // again from its manifest line when asked for, so that a library of
    // 100,000 files does not hold 100,000 paths twice over.
    struct Recorded {
        std::uint64_t targetHash = 0;
        std::uint64_t offset = 0; // of the entry's stored bytes
        std::uint32_t size = 0;   // stored bytes
        std::uint32_t adler = 0;  // the entry's zlib trailer
        std::uint32_t line = 0;   // the index of its manifest line
    };

    PreviousInstall(const std::string& archivePath, const Folders& folders, std::string_view id);
    // The files are read from the open archive when first asked for: while
    // the new version downloads, the previous one holds only its open file.
    // One that cannot be read vouches for nothing.
    void load();
    InstalledFile fileOf(const Recorded& file) const;

    ArchiveReader reader_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    Folders folders_;
    std::string id_;
    std::string archiveName_;
    std::string destination_;
    bool loaded_ = false;
    std::shared_ptr<const ManifestText> manifest_;
    std::vector<Recorded> files_;       // one per target, in manifest order
    std::vector<std::uint32_t> byHash_; // indices of files_ by their targets' hashes
};

} // namespace km
