/*
 * Builds the list of a home's shared folders from fixed names, followed by the user's XDG folders;
 * both overloads differ only in how they ask for the latter.
 */
#include "local/well_known_folders.h"

#include "local/folders.h"

#include <map>

namespace km {

namespace {

std::vector<std::string> withFixedNames(const std::string& home,
                                        const std::map<std::string, std::string>& xdgFolders) {
    std::vector<std::string> folders;
    // An empty home would otherwise yield root-level paths such as "/Documents".
    if (home.empty())
        return folders;
    for (const char* name : {"Documents", "Desktop", "Downloads", "Music", "Movies", "Pictures", "Library",
                             "Videos", "Public", "Templates"})
        folders.push_back(home + "/" + name);
    // An XDG entry set to the home itself means that folder is disabled. A path that repeats a
    // fixed name stays in the list twice.
    for (const auto& [key, path] : xdgFolders)
        if (path != home)
            folders.push_back(path);
    return folders;
}

} // namespace

std::vector<std::string> wellKnownFolders(const std::string& home, const std::string& configHome) {
    return withFixedNames(home, home.empty() ? std::map<std::string, std::string>{}
                                             : xdgUserFolders(home, configHome));
}

std::vector<std::string> wellKnownFolders(const std::string& home) {
    return withFixedNames(home, home.empty() ? std::map<std::string, std::string>{} : xdgUserFolders(home));
}

} // namespace km
