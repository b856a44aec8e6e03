// km-aax-remove: see platform/aax_remover.h. Small on purpose: it runs with
// administrator rights, so it trusts no path it is given and no folder it
// passes through.
#include "platform/aax_remover.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using km::platform::kAaxBundleEnd;

// The components of `path` after `folder` + "/", or nothing when `path`
// does not lie there in plain form.
bool componentsBelow(std::string_view folder, std::string_view path, std::vector<std::string>& parts) {
    parts.clear();
    if (path.size() <= folder.size() + 1 || !path.starts_with(folder) || path[folder.size()] != '/')
        return false;
    std::string_view rest = path.substr(folder.size() + 1);
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..")
            return false;
        parts.emplace_back(part);
        if (slash == std::string_view::npos)
            return true;
        rest.remove_prefix(slash + 1);
    }
}

bool plainFolder(std::string_view folder) {
    std::vector<std::string> parts;
    return folder.size() > 1 && folder.front() == '/' && folder.back() != '/' &&
           componentsBelow("", folder, parts);
}

void say(const std::string& path, const char* what) {
    std::fprintf(stderr, "km-aax-remove: %s [%s]\n", what, path.c_str());
}

class Remover {
public:
    explicit Remover(int top) : top_(top) {}

    // Opens the folder that holds the last of `parts`, following no link;
    // -1 when it is gone or cannot be reached (then said and counted).
    int parentOf(const std::string& path, const std::vector<std::string>& parts) {
        int dir = ::dup(top_);
        for (std::size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
            const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int error = errno;
            ::close(dir);
            dir = next;
            if (dir < 0 && (error == ELOOP || error == ENOTDIR))
                refuse(path, "refused, a link or a file stands on the way to");
            else if (dir < 0 && error != ENOENT)
                fail(path, error);
        }
        return dir;
    }

    // Removes a regular file (`folder` false) or an empty folder; a folder
    // that is not empty stays.
    void remove(const std::string& path, const std::vector<std::string>& parts, bool folder) {
        const int dir = parentOf(path, parts);
        if (dir < 0)
            return;
        struct stat st {};
        const char* name = parts.back().c_str();
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                fail(path, errno);
        } else if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
            refuse(path, folder ? "refused, not a folder:" : "refused, not a regular file:");
        } else if (::unlinkat(dir, name, folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT &&
                   !(folder && (errno == ENOTEMPTY || errno == EEXIST))) {
            fail(path, errno);
        }
        ::close(dir);
    }

    bool clean() const { return clean_; }

private:
    void refuse(const std::string& path, const char* why) {
        say(path, why);
        clean_ = false;
    }
    void fail(const std::string& path, int error) {
        std::fprintf(stderr, "km-aax-remove: cannot remove [%s]: %s\n", path.c_str(), std::strerror(error));
        clean_ = false;
    }

    int top_;
    bool clean_ = true;
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || args[1] != km::platform::kAaxRemoverFiles || !plainFolder(args[0])) {
        std::fprintf(stderr, "usage: km-aax-remove FOLDER --files PATH... --folders PATH...\n");
        return 2;
    }
    const std::string& folder = args[0];
    struct Item {
        std::string path;
        std::vector<std::string> parts;
        bool folder;
    };
    std::vector<Item> items;
    bool folders = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (!folders && args[i] == km::platform::kAaxRemoverFolders) {
            folders = true;
            continue;
        }
        Item item{args[i], {}, folders};
        // Only what lies in a bundle: the folder itself and its other entries are no one's to remove here.
        if (!componentsBelow(folder, item.path, item.parts) || !item.parts.front().ends_with(kAaxBundleEnd) ||
            item.parts.front().size() == kAaxBundleEnd.size() || (!folders && item.parts.size() < 2)) {
            say(item.path, "refused, not in an AAX bundle of the folder:");
            return 2;
        }
        items.push_back(std::move(item));
    }
    if (!folders) {
        std::fprintf(stderr, "usage: km-aax-remove FOLDER --files PATH... --folders PATH...\n");
        return 2;
    }
    const int top = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        std::fprintf(stderr, "km-aax-remove: cannot open [%s]: %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }
    Remover remover(top);
    for (const Item& item : items)
        remover.remove(item.path, item.parts, item.folder);
    ::close(top);
    return remover.clean() ? 0 : 1;
}
