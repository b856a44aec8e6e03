#include "cli/listing_cache.h"

#include "local/file_io.h"

namespace km::cli {

std::string listingCachePath(const std::string& home, const char* xdgCacheHome) {
    const std::string base =
        xdgCacheHome != nullptr && xdgCacheHome[0] == '/' ? std::string(xdgCacheHome) : home + "/.cache";
    return base + "/korvane-manager/package-ids";
}

void rememberListedIds(const std::string& path, const std::vector<std::string>& ids) {
    std::string text;
    for (const std::string& id : ids)
        text += id + "\n";
    try {
        if (makeDirs(path.substr(0, path.rfind('/'))))
            writeFileAtomic(path, text);
    } catch (const std::exception&) {
        // Completion then offers the identifiers of an earlier listing, or none.
    }
}

} // namespace km::cli
