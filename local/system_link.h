// Reads and rewrites the system link file, whose first line names the content
// folder. The file is replaced whole (temporary file and rename), so a reader
// sees the old line or the new one and never a mix: that rename is the moment
// a move counts.
#pragma once

#include "local/folders.h"

#include <string>
#include <string_view>

namespace km {

// The first line when the file is missing, blank or names nothing.
inline constexpr const char* kDefaultContentFolder = "~/Library/Application Support/Korvane3";

// The first line as the program writes it: "~" in place of the home folder
// when `path` lies inside it ("~/Samples" for home + "/Samples").
std::string systemLinkLine(const std::string& path, const std::string& home);

// The content folder a first line names: a leading "~" or "~/" stands for the
// home folder (a "~" further on is part of a name), a relative path lies in
// the home folder, trailing spaces and tabs are dropped; an empty or blank
// line means the default folder.
std::string contentFolderOfLine(const std::string& line, const std::string& home);

// The content folder the bytes of a system link file name (any byte order
// mark, any line ends). Throws std::runtime_error when they hold no line.
std::string contentFolderOfSystemLink(std::string_view bytes, const std::string& home);

// Whether sllink.txt can name `path` so that it reads back as `path`: valid
// UTF-8, no control characters, and a line that expands to it again.
bool systemLinkCanName(const std::string& path, const std::string& home);

// Puts `contentFolder` (absolute) as the first line of sllink.txt in the form
// the program writes it (UTF-8 with byte order mark, LF); the lines after the
// first stay. The new file is read back before it replaces the old one: one
// that would name another folder is never written. Throws FileError.
void writeSystemLink(const Folders& folders, const std::string& contentFolder);

} // namespace km
