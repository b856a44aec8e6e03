#include "install/path_hashes.h"

#include <algorithm>
#include <functional>

namespace km {

void PathHashes::add(std::string_view path) {
    hashes_.push_back(std::hash<std::string_view>{}(path));
    sorted_ = false;
}

bool PathHashes::mayHold(std::string_view path) const {
    if (!sorted_) {
        std::sort(hashes_.begin(), hashes_.end());
        sorted_ = true;
    }
    return std::binary_search(hashes_.begin(), hashes_.end(), std::hash<std::string_view>{}(path));
}

} // namespace km
