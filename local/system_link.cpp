/*
 * Makes a content folder the first line of the system link file: reads the lines there, swaps the
 * first and writes them all back.
 */
#include "local/system_link.h"

#include "local/file_io.h"
#include "local/text_codec.h"

#include <vector>

namespace km {

std::string systemLinkLine(const std::string& path, const std::string& home) {
    // With home "/home/u", "/home/u/Samples" gives "~/Samples", while "/home/user" stays whole
    // because no "/" follows the prefix.
    if (!home.empty() && home != "/" && path.starts_with(home) &&
        (path.size() == home.size() || path[home.size()] == '/'))
        return "~" + path.substr(home.size());
    return path;
}

void writeSystemLink(const Folders& folders, const std::string& contentFolder) {
    const std::string path = folders.systemLinkPath();
    std::vector<std::string> lines;
    if (fileExists(path))
        lines = splitLines(decodeWithMark(readWholeFile(path)).text);
    const std::string line = systemLinkLine(contentFolder, folders.home);
    if (lines.empty())
        lines.push_back(line);
    else
        lines.front() = line;
    writeFileDurable(path, textListBytes(lines));
}

} // namespace km
