#include "install/path_hashes.h"

#include <algorithm>
#include <functional>

namespace km {

std::uint64_t PathHashes::hashOf(std::string_view path) {
    return std::hash<std::string_view>{}(path);
}

void PathHashes::addHash(std::uint64_t hash) {
    hashes_.push_back(hash);
    sorted_ = false;
}

void PathHashes::finish() const {
    if (!sorted_) {
        std::sort(hashes_.begin(), hashes_.end());
        sorted_ = true;
    }
}

bool PathHashes::mayHold(std::string_view path) const {
    finish();
    return std::binary_search(hashes_.begin(), hashes_.end(), hashOf(path));
}

} // namespace km
