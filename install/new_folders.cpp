/*
 * Notes which folders on a path are absent before creating them, so that undo removes no folder
 * that was there before.
 */
#include "install/new_folders.h"

#include "local/file_io.h"

#include <unistd.h>

namespace km {

std::string folderOf(const std::string& target) {
    return target.substr(0, target.rfind('/') + 1);
}

void NewFolders::make(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    // For "/a/b/c/" with only "/a" present, this notes "/a/b/c", then "/a/b".
    while (!path.empty() && !dirExists(path)) {
        made_.push_back(path);
        path = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    }
    makeDirs(folder);
}

void NewFolders::undo() {
    for (const std::string& path : made_) {
        ::rmdir(path.c_str());
    }
    made_.clear();
}

} // namespace km
