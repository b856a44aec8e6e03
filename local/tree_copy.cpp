#include "local/tree_copy.h"

#include "local/file_io.h"
#include "local/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace km {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;

std::string join(const std::string& root, const std::string& relative) {
    return relative.empty() ? root : root + "/" + relative;
}

std::vector<std::string> folderNames(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

void removeCopiesBelow(const std::string& keep, const std::string& drop, const std::string& relative,
                       bool partialCopies, std::vector<std::string>& left) {
    const std::string folder = join(drop, relative);
    for (const std::string& name : folderNames(folder)) {
        const std::string child = relative.empty() ? name : relative + "/" + name;
        const std::string dropped = join(drop, child);
        const std::string kept = join(keep, child);
        struct stat info {};
        struct stat keptInfo {};
        if (::lstat(dropped.c_str(), &info) != 0)
            continue;
        const bool keptThere = ::lstat(kept.c_str(), &keptInfo) == 0;
        if (S_ISDIR(info.st_mode)) {
            removeCopiesBelow(keep, drop, child, partialCopies, left);
            // A folder that is still not empty holds what was reported above.
            if (keptThere && S_ISDIR(keptInfo.st_mode))
                ::rmdir(dropped.c_str());
            continue;
        }
        bool copy = false;
        if (S_ISLNK(info.st_mode))
            copy = keptThere && S_ISLNK(keptInfo.st_mode) && linkText(kept) == linkText(dropped);
        else if (S_ISREG(info.st_mode))
            copy = keptThere && S_ISREG(keptInfo.st_mode) && sameBytes(kept, dropped, partialCopies);
        if (!copy || ::unlink(dropped.c_str()) != 0)
            left.push_back(child);
    }
}

void scanFolder(const std::string& root, const std::string& relative, TreeContents& contents) {
    const std::string path = join(root, relative);
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        throw FileError("Cannot read folder", path, errno);
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    if (errno != 0)
        throw FileError("Cannot read folder", path, errno);
    closer.reset();
    for (const std::string& name : names) {
        const std::string child = relative.empty() ? name : relative + "/" + name;
        const std::string childPath = join(root, child);
        struct stat info {};
        if (::lstat(childPath.c_str(), &info) != 0)
            throw FileError("Cannot read file", childPath, errno);
        if (S_ISDIR(info.st_mode)) {
            contents.items.push_back({child, TreeContents::Item::Kind::folder, 0, info.st_mtim});
            scanFolder(root, child, contents);
        } else if (S_ISREG(info.st_mode)) {
            const auto size = static_cast<std::uint64_t>(info.st_size);
            contents.items.push_back({child, TreeContents::Item::Kind::file, size, info.st_mtim});
            contents.fileBytes += size;
            ++contents.files;
        } else if (S_ISLNK(info.st_mode)) {
            contents.items.push_back({child, TreeContents::Item::Kind::link, 0, info.st_mtim});
        } else {
            throw FileError("Cannot copy file", childPath, 0, "It is no file, folder or link.");
        }
    }
}

struct Copier {
    const std::string& source;
    const std::string& target;
    const CopyHooks& hooks;
    CopyProgress progress;
    std::vector<std::string>* made;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kPiece);

    void created(const std::string& relative) const {
        if (made != nullptr)
            made->push_back(relative);
    }

    void checkCancel() const {
        if (hooks.cancelled && hooks.cancelled())
            throw CopyCancelled();
    }

    void copyFile(const std::string& relative) {
        const std::string from = join(source, relative);
        const std::string to = join(target, relative);
        std::uint64_t size = 0;
        const UniqueFd in = openRegularFile(from, from, size);
        struct stat info {};
        if (::fstat(in.get(), &info) != 0)
            throw FileError("Cannot read file", from, errno);
        ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out)
            throw FileError("Cannot create file", to, errno);
        created(relative);
        for (;;) {
            checkCancel();
            const ssize_t got = readFull(in.get(), buffer.get(), kPiece);
            if (got < 0)
                throw FileError("Cannot read file", from, errno);
            if (got == 0)
                break;
            if (const int err = writeAll(out.get(), buffer.get(), static_cast<std::size_t>(got)); err != 0)
                throw FileError("Cannot write file", to, err);
            progress.bytes += static_cast<std::uint64_t>(got);
            if (hooks.progress)
                hooks.progress(progress);
        }
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        if (::fchmod(out.get(), info.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0)
            throw FileError("Cannot write file", to, errno);
        if (const int err = out.close(); err != 0)
            throw FileError("Cannot write file", to, err);
    }

    void copyLink(const std::string& relative) {
        const std::string from = join(source, relative);
        const std::string to = join(target, relative);
        errno = 0;
        const std::string text = linkText(from);
        if (text.empty())
            throw FileError("Cannot read file", from, errno != 0 ? errno : ENAMETOOLONG);
        if (::symlink(text.c_str(), to.c_str()) != 0)
            throw FileError("Cannot create file", to, errno);
        created(relative);
    }

    // Folder modes and times last: a read-only folder still takes its files,
    // and writing them does not touch its time again.
    void finishFolder(const std::string& relative) const {
        const std::string from = join(source, relative);
        const std::string to = join(target, relative);
        struct stat info {};
        if (::lstat(from.c_str(), &info) != 0)
            throw FileError("Cannot read folder", from, errno);
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        if (::chmod(to.c_str(), info.st_mode & 07777) != 0 ||
            ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            throw FileError("Cannot create folder", to, errno);
    }
};

} // namespace

TreeContents scanTree(const std::string& root) {
    TreeContents contents;
    scanFolder(root, {}, contents);
    return contents;
}

void copyTree(const std::string& source, const std::string& target, const TreeContents& contents,
              const CopyHooks& hooks, std::vector<std::string>* made) {
    Copier copier{source, target, hooks, {0, contents.fileBytes}, made};
    for (const TreeContents::Item& item : contents.items) {
        copier.checkCancel();
        switch (item.kind) {
        case TreeContents::Item::Kind::folder:
            if (::mkdir(join(target, item.relative).c_str(), 0700) == 0)
                copier.created(item.relative);
            else if (!(errno == EEXIST && isFolderNoFollow(join(target, item.relative))))
                throw FileError("Cannot create folder", join(target, item.relative), errno);
            break;
        case TreeContents::Item::Kind::file:
            copier.copyFile(item.relative);
            break;
        case TreeContents::Item::Kind::link:
            copier.copyLink(item.relative);
            break;
        }
    }
    // Innermost folders first, the root last.
    for (auto it = contents.items.rbegin(); it != contents.items.rend(); ++it) {
        if (it->kind == TreeContents::Item::Kind::folder)
            copier.finishFolder(it->relative);
    }
    copier.finishFolder({});
}

std::string firstDifference(const std::string& target, const TreeContents& contents) {
    for (const TreeContents::Item& item : contents.items) {
        struct stat info {};
        std::string path = join(target, item.relative);
        if (::lstat(path.c_str(), &info) != 0)
            return path;
        const bool same =
            item.kind == TreeContents::Item::Kind::folder ? S_ISDIR(info.st_mode)
            : item.kind == TreeContents::Item::Kind::link
                ? S_ISLNK(info.st_mode)
                : S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == item.size;
        if (!same)
            return path;
    }
    return {};
}

std::string linkText(const std::string& path) {
    std::string text(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length < 0 || static_cast<std::size_t>(length) >= text.size())
        return {};
    text.resize(static_cast<std::size_t>(length));
    return text;
}

TreeContents changedItems(const TreeContents& before, const TreeContents& now) {
    std::map<std::string_view, const TreeContents::Item*> known;
    for (const TreeContents::Item& item : before.items)
        known[item.relative] = &item;
    TreeContents changed;
    for (const TreeContents::Item& item : now.items) {
        const auto it = known.find(item.relative);
        const bool same = it != known.end() && it->second->kind == item.kind &&
                          it->second->size == item.size && it->second->mtime.tv_sec == item.mtime.tv_sec &&
                          it->second->mtime.tv_nsec == item.mtime.tv_nsec;
        if (same)
            continue;
        changed.items.push_back(item);
        if (item.kind == TreeContents::Item::Kind::file) {
            changed.fileBytes += item.size;
            ++changed.files;
        }
    }
    return changed;
}

bool sameBytes(const std::string& original, const std::string& copy, bool prefix) {
    UniqueFd a(::open(original.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd b(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat aInfo {};
    struct stat bInfo {};
    if (!a || !b || ::fstat(a.get(), &aInfo) != 0 || ::fstat(b.get(), &bInfo) != 0 ||
        !S_ISREG(aInfo.st_mode) || !S_ISREG(bInfo.st_mode))
        return false;
    if (prefix ? bInfo.st_size > aInfo.st_size : bInfo.st_size != aInfo.st_size)
        return false;
    const auto left = std::make_unique<char[]>(kPiece);
    const auto right = std::make_unique<char[]>(kPiece);
    // A read that fails ends the copy's bytes like its end does.
    for (;;) {
        const ssize_t got = readFull(b.get(), right.get(), kPiece);
        if (got <= 0)
            return true;
        if (readFull(a.get(), left.get(), static_cast<std::size_t>(got)) != got ||
            std::memcmp(left.get(), right.get(), static_cast<std::size_t>(got)) != 0)
            return false;
    }
}

void removeMade(const std::string& target, const std::vector<std::string>& made) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        const std::string path = join(target, *it);
        if (isFolderNoFollow(path))
            ::rmdir(path.c_str());
        else
            ::unlink(path.c_str());
    }
}

std::vector<std::string> removeCopies(const std::string& keep, const std::string& drop, bool partialCopies) {
    std::vector<std::string> left;
    removeCopiesBelow(keep, drop, {}, partialCopies, left);
    return left;
}

} // namespace km
