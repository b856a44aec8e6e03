#include "local/system_link.h"

#include "local/file_io.h"
#include "local/text_codec.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace km {

std::string systemLinkLine(const std::string& path, const std::string& home) {
    if (!home.empty() && home != "/" && path.starts_with(home) &&
        (path.size() == home.size() || path[home.size()] == '/'))
        return std::string("~").append(path, home.size());
    return path;
}

std::string contentFolderOfLine(const std::string& line, const std::string& home) {
    const bool blank = std::ranges::all_of(line, [](char c) { return static_cast<unsigned char>(c) < 33; });
    std::string text = blank ? std::string(kDefaultContentFolder) : line;
    // Blanks after the path are what an editor left, not part of a name.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    if (text == "~" || text.starts_with("~/"))
        return home + text.substr(1);
    // A relative path names a folder in the home folder, wherever the
    // program was started from.
    if (!text.starts_with("/"))
        return home + "/" + text;
    return text;
}

std::string contentFolderOfSystemLink(std::string_view bytes, const std::string& home) {
    const std::vector<std::string> lines = splitLines(decodeWithMark(bytes).text);
    if (lines.empty())
        throw std::runtime_error("no line");
    return contentFolderOfLine(lines.front(), home);
}

bool systemLinkCanName(const std::string& path, const std::string& home) {
    const bool control = std::ranges::any_of(path, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    return !path.empty() && !control && toValidUtf8(path) == path &&
           contentFolderOfLine(systemLinkLine(path, home), home) == path;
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
    const std::string bytes = textListBytes(lines);
    if (!systemLinkCanName(contentFolder, folders.home) ||
        contentFolderOfSystemLink(bytes, folders.home) != contentFolder)
        throw FileError("Cannot write file", path, 0,
                        "It cannot name [" + toValidUtf8(contentFolder) +
                            "] so that it reads back the same.");
    writeFileDurable(path, bytes);
}

} // namespace km
