/*
 * Copies a folder tree in steps that share one TreeContents: scanTree lists the items, copyTree
 * creates them in the order of that list, and firstDifference checks the result against it. The
 * list is fixed by the scan, so an entry added to the source afterwards is not copied. A failure
 * or a cancel request leaves as an exception with the partial copy still in place, and emptyFolder
 * can clear a folder's contents.
 */
#include "local/tree_copy.h"

#include "local/file_io.h"
#include "local/unique_fd.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace km {

namespace {

// Size of one read, 1 MiB, and so also the most that is copied between two cancel checks or
// progress reports.
constexpr std::size_t kPiece = std::size_t{1} << 20;

std::string join(const std::string& root, const std::string& relative) {
    return relative.empty() ? root : root + "/" + relative;
}

void scanFolder(const std::string& root, const std::string& relative, TreeContents& contents) {
    const std::string path = join(root, relative);
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        throw FileError("Cannot read folder", path, errno);
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    if (errno != 0)
        throw FileError("Cannot read folder", path, errno);
    // The folder is closed before the walk goes deeper, so the number of open descriptors does not
    // grow with the depth of the tree.
    closer.reset();
    for (const std::string& name : names) {
        const std::string child = relative.empty() ? name : relative + "/" + name;
        const std::string childPath = join(root, child);
        struct stat info {};
        if (::lstat(childPath.c_str(), &info) != 0)
            throw FileError("Cannot read file", childPath, errno);
        if (S_ISDIR(info.st_mode)) {
            // The folder is listed before its contents because copyTree makes items in list order
            // and needs the parent to exist.
            contents.items.push_back({child, TreeContents::Item::Kind::folder, 0});
            scanFolder(root, child, contents);
        } else if (S_ISREG(info.st_mode)) {
            const auto size = static_cast<std::uint64_t>(info.st_size);
            contents.items.push_back({child, TreeContents::Item::Kind::file, size});
            contents.fileBytes += size;
            ++contents.files;
        } else if (S_ISLNK(info.st_mode)) {
            contents.items.push_back({child, TreeContents::Item::Kind::link, 0});
        } else {
            throw FileError("Cannot copy file", childPath, 0, "It is no file, folder or link.");
        }
    }
}

// State of one copyTree run: the running progress and one buffer reused for each file. Source,
// target and hooks are held by reference and must outlive it.
struct Copier {
    const std::string& source;
    const std::string& target;
    const CopyHooks& hooks;
    CopyProgress progress;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kPiece);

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
        // O_EXCL makes an existing entry at the target an error instead of overwriting it. Mode
        // 0600 keeps the file to its owner until the source's mode is set after the last write.
        UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out)
            throw FileError("Cannot create file", to, errno);
        for (;;) {
            checkCancel();
            const ssize_t got = ::read(in.get(), buffer.get(), kPiece);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw FileError("Cannot read file", from, errno);
            if (got == 0)
                break;
            // write may take fewer bytes than asked, so the rest of the piece is offered again
            // from `done`.
            for (ssize_t done = 0; done < got;) {
                const ssize_t put =
                    ::write(out.get(), buffer.get() + done, static_cast<std::size_t>(got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                // A write that takes nothing is reported as EIO, since retrying it could loop
                // without end.
                if (put <= 0)
                    throw FileError("Cannot write file", to, put < 0 ? errno : EIO);
                done += put;
            }
            progress.bytes += static_cast<std::uint64_t>(got);
            if (hooks.progress)
                hooks.progress(progress);
        }
        // Set after the last write, because each write would move the modification time again.
        // Both times were read before the source was, so reading it does not change the access
        // time that is copied.
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        if (::fchmod(out.get(), info.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0)
            throw FileError("Cannot write file", to, errno);
        // Closed by hand and not left to the destructor, because some file systems report a failed
        // write only at close.
        if (const int err = out.close(); err != 0)
            throw FileError("Cannot write file", to, err);
    }

    void copyLink(const std::string& relative) {
        const std::string from = join(source, relative);
        const std::string to = join(target, relative);
        std::string text(4096, '\0');
        const ssize_t length = ::readlink(from.c_str(), text.data(), text.size());
        // readlink cuts a long text without an error, so a completely filled buffer counts as too
        // long; the longest text accepted is 4095 bytes.
        if (length < 0 || static_cast<std::size_t>(length) >= text.size())
            throw FileError("Cannot read file", from, length < 0 ? errno : ENAMETOOLONG);
        text.resize(static_cast<std::size_t>(length));
        // The link text is carried over unchanged, whether relative or absolute, and its target
        // need not exist.
        if (::symlink(text.c_str(), to.c_str()) != 0)
            throw FileError("Cannot create file", to, errno);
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
    // The root itself gets no item, which is why copyTree finishes it in a separate call.
    scanFolder(root, {}, contents);
    return contents;
}

void copyTree(const std::string& source, const std::string& target, const TreeContents& contents,
              const CopyHooks& hooks) {
    Copier copier{source, target, hooks, {0, contents.fileBytes}};
    for (const TreeContents::Item& item : contents.items) {
        // Checked for each item too, so that a long run of folders and links, which copy no
        // pieces, can still be cancelled.
        copier.checkCancel();
        switch (item.kind) {
        case TreeContents::Item::Kind::folder:
            // Created with 0700 so that the copy can write inside it whatever the source's mode;
            // finishFolder sets the real one.
            if (::mkdir(join(target, item.relative).c_str(), 0700) != 0)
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
        // Going backwards turns "a", "a/b" into "a/b", "a". Were "a" finished first, a mode
        // without search permission could bar the way to "a/b".
        if (it->kind == TreeContents::Item::Kind::folder)
            copier.finishFolder(it->relative);
    }
    copier.finishFolder({});
}

std::string firstDifference(const std::string& target, const TreeContents& contents) {
    // Walks the list and not the target, so extra entries there go unnoticed; contents, modes and
    // times are not compared either.
    for (const TreeContents::Item& item : contents.items) {
        struct stat info {};
        const std::string path = join(target, item.relative);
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

void emptyFolder(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened, for instance because it does not exist, is passed over
    // silently.
    if (dir == nullptr)
        return;
    // Names are gathered first so that entries are not removed from a folder while it is still
    // being read.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names)
        removeTree(folder + "/" + name);
}

} // namespace km
