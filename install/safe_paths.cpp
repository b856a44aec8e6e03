#include "install/safe_paths.h"

#include "local/file_io.h"

#include <set>
#include <sys/stat.h>

namespace km {

namespace {

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::optional<std::string> linkOnTheWay(const std::string& root, const std::string& path) {
    const std::string base = withoutTrailingSlashes(root) + "/";
    if (!path.starts_with(base))
        return path;
    for (std::size_t slash = path.find('/', base.size());; slash = path.find('/', slash + 1)) {
        const std::string component = path.substr(0, slash);
        struct stat st {};
        if (::lstat(component.c_str(), &st) != 0)
            return std::nullopt; // nothing exists beyond a missing component
        if (S_ISLNK(st.st_mode))
            return component;
        if (slash == std::string::npos)
            return std::nullopt;
    }
}

void sweepTempFiles(const std::string& root, const std::vector<std::string>& targets) {
    std::set<std::string, std::less<>> folders;
    for (const std::string& target : targets) {
        const std::size_t slash = target.rfind('/');
        if (slash != std::string::npos)
            folders.insert(target.substr(0, slash));
    }
    sweepTempFolders(root, folders);
}

void sweepTempFolders(const std::string& root, const std::set<std::string, std::less<>>& folders) {
    for (const std::string& folder : folders)
        if (folder == withoutTrailingSlashes(root) || !linkOnTheWay(root, folder))
            removeOwnTempFiles(folder);
}

} // namespace km
