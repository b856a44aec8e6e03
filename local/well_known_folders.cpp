#include "local/well_known_folders.h"

#include "local/file_io.h"
#include "local/text_codec.h"

namespace km {

namespace {

// One line of user-dirs.dirs: XDG_<NAME>_DIR="$HOME/<path>" or "/<path>".
std::string userDirOf(const std::string& line, const std::string& home) {
    if (!line.starts_with("XDG_"))
        return {};
    const std::size_t equals = line.find("_DIR=\"");
    if (equals == std::string::npos || line.size() < equals + 7 || line.back() != '"')
        return {};
    std::string path = line.substr(equals + 6, line.size() - equals - 7);
    if (path.starts_with("$HOME"))
        path = home + path.substr(5);
    if (!path.starts_with("/"))
        return {};
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::vector<std::string> wellKnownFolders(const std::string& home, const std::string& configHome) {
    std::vector<std::string> folders;
    if (home.empty())
        return folders;
    for (const char* name : {"Documents", "Desktop", "Downloads", "Music", "Movies", "Pictures", "Library"})
        folders.push_back(home + "/" + name);
    const std::string dirs = configHome + "/user-dirs.dirs";
    if (configHome.empty() || !fileExists(dirs))
        return folders;
    try {
        for (const std::string& line : splitLines(decodeWithMark(readWholeFile(dirs)).text))
            if (std::string path = userDirOf(line, home); !path.empty() && path != home)
                folders.push_back(std::move(path));
    } catch (const FileError&) {
        // An unreadable list names no more folders.
    }
    return folders;
}

} // namespace km
