// Folders made for a file before its bytes are complete, and taken back
// when the file fails.
#pragma once

#include <string>
#include <vector>

namespace km {

// The folder part of a file's path, up to and with its last "/".
std::string folderOf(const std::string& target);

// Folders made for a streamed entry before it has inflated; removed again
// (innermost first, only while empty) when the entry fails, so a failed
// entry leaves no trace.
class NewFolders {
public:
    void make(const std::string& folder);
    void undo();

private:
    std::vector<std::string> made_; // innermost first
};

} // namespace km
