// Where one package's entries go, as the writers ahead of their turn need
// it, in a few bytes an entry: the folders that hold targets (for the sweep
// of temporary files a kill left), the targets that are also the folder of
// another target (an entry below one waits for its turn: which of the two
// wins depends on their order), and the paths that more than one entry or
// mono twin writes (renamed in their turn, so that what stands there is
// looked at in manifest order). Paths are compared by 64-bit hashes: a wrong
// yes only leaves an entry to its turn.
#pragma once

#include "install/file_placement.h"
#include "install/path_hashes.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace km {

class TargetLayout {
public:
    explicit TargetLayout(std::string destination) : destination_(std::move(destination)) {}

    // Every entry's place, refused ones included, before finish().
    void add(const Placement& place);
    // Ends the adding; from then on the questions below may come from
    // several threads.
    void finish();

    using Folders = std::set<std::string, std::less<>>;
    // After finish(): the folders that hold a target, given up.
    Folders takeFolders() { return std::move(folders_); }
    // A folder above `target` is also the target of an entry.
    bool belowATarget(std::string_view target) const;
    // More than one entry or twin writes `path`.
    bool shared(std::string_view path) const;

private:
    void addPath(const std::string& path);

    std::string destination_;
    Folders folders_;
    std::vector<std::uint64_t> paths_; // of every target and twin, until finish()
    PathHashes targetFolders_;         // targets that are also folders of targets
    PathHashes shared_;
};

} // namespace km
