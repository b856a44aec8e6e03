// The Finder's hidden ".DS_Store", which it drops into every folder it
// shows: no one's file, and an archive entry of that name carries no data.
#pragma once

#include <cstddef>
#include <string_view>

namespace km {

inline constexpr const char* kFinderStoreName = ".DS_Store";

// The last component of `path` (after its last "/") is ".DS_Store".
inline bool isFinderStorePath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return path.substr(slash == std::string_view::npos ? 0 : slash + 1) == kFinderStoreName;
}

} // namespace km
