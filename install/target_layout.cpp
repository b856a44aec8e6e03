/*
 * Boils one package's target paths down to two hash sets that answer the questions about them.
 * Adding fills a list of path hashes and a set of parent folders; finish() sorts the list, so
 * equal paths lie side by side and folders can be searched in it, then drops it. The answers are
 * meaningful only after finish().
 */
#include "install/target_layout.h"

#include <algorithm>

namespace km {

namespace {

std::string_view parentOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

} // namespace

void TargetLayout::addPath(const std::string& path) {
    paths_.push_back(PathHashes::hashOf(path));
    const std::string_view folder = parentOf(path);
    if (!folder.empty() && folders_.find(folder) == folders_.end())
        folders_.emplace(folder);
}

void TargetLayout::add(const Placement& place) {
    addPath(place.target);
    if (!place.twin.empty())
        addPath(place.twin);
}

void TargetLayout::finish() {
    std::sort(paths_.begin(), paths_.end());
    for (auto at = std::adjacent_find(paths_.begin(), paths_.end()); at != paths_.end();
         at = std::adjacent_find(at + 1, paths_.end()))
        shared_.addHash(*at);
    // Every folder on the way to a target, below the destination, against the targets.
    for (const std::string& folder : folders_)
        for (std::string_view at = folder; at.size() > destination_.size(); at = parentOf(at)) {
            // For destination "/lib" and folder "/lib/a/b", this tests "/lib/a/b" and "/lib/a",
            // then stops at "/lib".
            const std::uint64_t hash = PathHashes::hashOf(at);
            if (std::binary_search(paths_.begin(), paths_.end(), hash))
                targetFolders_.addHash(hash);
        }
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<std::uint64_t>().swap(paths_);
    shared_.finish();
    targetFolders_.finish();
}

bool TargetLayout::belowATarget(std::string_view target) const {
    if (targetFolders_.empty())
        return false;
    for (std::string_view at = parentOf(target); at.size() > destination_.size(); at = parentOf(at))
        if (targetFolders_.mayHold(at))
            return true;
    return false;
}

bool TargetLayout::shared(std::string_view path) const {
    return !shared_.empty() && shared_.mayHold(path);
}

} // namespace km
