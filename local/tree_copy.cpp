/*
 * Walks, copies, checks and removes folder trees by path, with links read as links and not
 * followed. scanTree lists a tree, and copyTree replays that list in order through one Copier,
 * which holds the shared buffer, the progress count and the optional records of what was made and
 * written. Those records feed later calls: removeMade undoes a copy from one, firstDifference
 * judges the result with the other. removeCopies and keptEntries need no scan; they walk one tree
 * and compare each entry with the same relative path in the other. Failures in scanning and
 * copying are thrown as FileError, while the removing functions carry on past them.
 */
#include "local/tree_copy.h"

#include "local/content_sum.h"
#include "local/file_io.h"
#include "local/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace km {

namespace {

// The most that is read or written in one step, 1 MiB. Cancel requests are heard and progress is
// told between such steps, so a larger value makes both slower to react.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// An empty `relative` means the root itself and gives its path without a trailing slash. The
// recursive walks start that way.
std::string join(const std::string& root, const std::string& relative) {
    return relative.empty() ? root : root + "/" + relative;
}

// The folder is read to its end and closed before the caller acts on the names, so removing
// entries does not disturb the reading and deep recursion holds no folder open. One that cannot be
// opened gives no names, just like an empty one.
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

// Sockets are left out on purpose: they are not made anew, and callers treat them apart.
bool isNode(mode_t mode) {
    return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

// Only these two kinds have a device number that means anything; for a FIFO st_rdev is not
// compared.
bool isDevice(mode_t mode) {
    return S_ISCHR(mode) || S_ISBLK(mode);
}

// A FIFO or device `copy` stands for `original`: the same kind, the same device.
bool sameNode(const struct stat& original, const struct stat& copy) {
    // The first test also keeps regular files, links and sockets from ever matching here, even
    // when both sides are of the same kind.
    return isNode(original.st_mode) && (original.st_mode & S_IFMT) == (copy.st_mode & S_IFMT) &&
           (!isDevice(original.st_mode) || original.st_rdev == copy.st_rdev);
}

// Nothing of the file changed between the two looks at it.
bool sameState(const struct stat& before, const struct stat& after) {
    // The change time is compared too because a program can set the modification time back after
    // writing, but not the change time. The access time is left out, as the comparison's own
    // reading may move it.
    return before.st_ino == after.st_ino && before.st_dev == after.st_dev &&
           before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec && before.st_ctim.tv_sec == after.st_ctim.tv_sec &&
           before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

// The names of `path`'s extended attributes, links not followed; none where
// its file system keeps none.
std::vector<std::string> attributeNames(const std::string& path) {
    std::string list;
    // The size is asked first and the list fetched second. If attributes are added between the two
    // calls, the buffer is too small, the second call gives ERANGE and the loop asks again.
    for (;;) {
        const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))
            return {};
        if (size < 0)
            throw FileError("Cannot read file", path, errno);
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::llistxattr(path.c_str(), list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) // else it grew meanwhile
            throw FileError("Cannot read file", path, errno);
    }
    std::vector<std::string> names;
    // The list is a run of names, each ended by a zero byte. For "user.a" and "user.b" it is 14
    // bytes long: the first name ends at 6, the next starts at 7 and ends at 13, and at 14 the
    // loop stops. The min covers a last name without its zero byte.
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find('\0', at), list.size());
        if (end > at)
            names.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// The value of one attribute; nothing when it went meanwhile.
std::optional<std::string> attributeValue(const std::string& path, const std::string& name) {
    std::string value;
    // Same two steps as in attributeNames: size, then value, again on ERANGE. An attribute removed
    // since it was listed gives ENODATA in either step, which is no failure.
    for (;;) {
        const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0 && (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP))
            return std::nullopt;
        if (size < 0)
            throw FileError("Cannot read file", path, errno);
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno == ENODATA)
            return std::nullopt;
        if (errno != ERANGE)
            throw FileError("Cannot read file", path, errno);
    }
}

// An attribute the target may go without: its file system keeps none of
// that kind, or only a privileged process may set it (the trusted, security
// and system names). The user's own ("user.") attributes are never lost
// where the target keeps them.
bool mayLeaveOut(const std::string& name, int error) {
    if (error == ENOTSUP || error == EOPNOTSUPP)
        return true;
    // Errors outside both tests, such as ENOSPC, fail the copy whatever the attribute's name, so a
    // full target is not mistaken for one that lacks support.
    return !name.starts_with("user.") && (error == EPERM || error == EACCES || error == EINVAL);
}

// Flag 0 in lsetxattr creates the attribute or replaces one already there, which matters for a
// target folder that existed before. An attribute without a value any more is skipped.
void copyAttributes(const std::string& from, const std::string& to) {
    for (const std::string& name : attributeNames(from)) {
        const std::optional<std::string> value = attributeValue(from, name);
        if (value && ::lsetxattr(to.c_str(), name.c_str(), value->data(), value->size(), 0) != 0 &&
            !mayLeaveOut(name, errno))
            throw FileError("Cannot write file", to, errno);
    }
}

// What a rename keeps of `info` (the original's), put on its copy `to`:
// the owner where permitted, the extended attributes, the permission bits
// (a link has none of its own) and the times, links not followed.
void copyMetadata(const struct stat& info, const std::string& from, const std::string& to,
                  std::string_view failed = "Cannot write file") {
    // The owner goes first because changing it can clear the set-user-ID and set-group-ID bits and
    // file capabilities; the attributes and the mode set below put them back. Without the right to
    // give files away the copy keeps this process's owner.
    if (::lchown(to.c_str(), info.st_uid, info.st_gid) != 0 && errno != EPERM && errno != EINVAL)
        throw FileError(failed, to, errno);
    // Before the chmod below: a read-only mode set first would make an unprivileged process fail
    // on the "user." attributes.
    copyAttributes(from, to);
    // 07777 takes the set-ID and sticky bits along with the permissions. The times are set last,
    // from the `info` the caller read, not from a fresh look at the original.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if ((!S_ISLNK(info.st_mode) && ::chmod(to.c_str(), info.st_mode & 07777) != 0) ||
        ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileError(failed, to, errno);
}

// Works depth first, so a folder's entries are dealt with before its own rmdir. Whatever is not
// shown to be a copy, or cannot be unlinked, goes into `left` by its relative path. A folder
// without a folder at the same place below `keep` stays even when it ends up empty, and is not
// listed.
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
        // Stays false until a comparison proves otherwise, so doubt keeps the file. A socket ends
        // in the last branch, where sameNode refuses it, and is therefore always kept.
        bool copy = false;
        // `info` was taken before the bytes were compared and `after` is taken once they matched.
        // With `partialCopies`, a dropped file holding the first 4 bytes of a 10-byte kept file
        // counts as a copy; a dropped file of 10 bytes against a kept one of 4 does not.
        struct stat after {};
        if (S_ISLNK(info.st_mode))
            copy = keptThere && S_ISLNK(keptInfo.st_mode) && linkText(kept) == linkText(dropped);
        else if (S_ISREG(info.st_mode))
            // A file written while it is compared is not the copy's.
            copy = keptThere && S_ISREG(keptInfo.st_mode) && sameBytes(kept, dropped, partialCopies) &&
                   ::lstat(dropped.c_str(), &after) == 0 && sameState(info, after);
        else
            copy = keptThere && sameNode(info, keptInfo);
        if (!copy || ::unlink(dropped.c_str()) != 0)
            left.push_back(child);
    }
}

// Makes the same walk as removeCopiesBelow but only sorts. Folders are entered, never listed.
// Bytes are compared in full here, so a file that is just the first part of its counterpart counts
// as differing.
void keptBelow(const std::string& keep, const std::string& drop, const std::string& relative,
               KeptEntries& kept) {
    for (const std::string& name : folderNames(join(drop, relative))) {
        const std::string child = relative.empty() ? name : relative + "/" + name;
        const std::string there = join(drop, child);
        const std::string copy = join(keep, child);
        struct stat info {};
        struct stat copyInfo {};
        if (::lstat(there.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            keptBelow(keep, drop, child, kept);
            continue;
        }
        const bool copied = ::lstat(copy.c_str(), &copyInfo) == 0;
        // Only a node or socket with nothing at its place below `keep` is uncopied. A socket that
        // does have something there passes none of the tests that follow and lands in `differing`.
        if ((S_ISSOCK(info.st_mode) || isNode(info.st_mode)) && !copied)
            kept.uncopied.push_back(child);
        else if (copied &&
                 ((S_ISREG(info.st_mode) && sameBytes(there, copy)) ||
                  (S_ISLNK(info.st_mode) && S_ISLNK(copyInfo.st_mode) && linkText(there) == linkText(copy)) ||
                  sameNode(info, copyInfo)))
            kept.sameAsCopy.push_back(child);
        else
            kept.differing.push_back(child);
    }
}

// Whether the file `path` holds just what `written` says was written into it.
bool holdsWritten(const std::string& path, const WrittenFile& written) {
    // Without O_NONBLOCK, opening a FIFO that took the file's place would wait for a writer;
    // O_NOFOLLOW refuses a link there. The fstat on the open descriptor then settles kind and size
    // for the very file that is read.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != written.size)
        return false;
    // One byte more than the file, up to kPiece: size 0 gives 1, size 5 gives 6, 3 MiB gives 1
    // MiB. The buffer is thus never empty, and a file that grew since the fstat gives more bytes
    // than expected and fails the last test.
    const std::size_t piece = std::min(kPiece, static_cast<std::size_t>(written.size) + 1);
    const auto buffer = std::make_unique_for_overwrite<char[]>(piece);
    ContentSum sum;
    std::uint64_t at = 0;
    for (ssize_t got; (got = readFull(fd.get(), buffer.get(), piece)) > 0;) {
        // Holes are read here as zeros and added, while copyFile adds only the data ranges. The
        // check therefore depends on ContentSum giving the same value for both.
        sum.add(at, buffer.get(), static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
    }
    return at == written.size && sum.value() == written.sum;
}

// Each folder is pushed before the walk enters it. copyTree relies on that order to make a folder
// before its contents, and on its reverse to finish contents before the folder.
void scanFolder(const std::string& root, const std::string& relative, TreeContents& contents) {
    const std::string path = join(root, relative);
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        throw FileError("Cannot read folder", path, errno);
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call, since the work on a name may leave a value behind that would look
    // like a failed read.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    if (errno != 0)
        throw FileError("Cannot read folder", path, errno);
    // Closed before the recursion, so that a deep tree does not use up the process's descriptors,
    // one for each level.
    closer.reset();
    for (const std::string& name : names) {
        const std::string child = relative.empty() ? name : relative + "/" + name;
        const std::string childPath = join(root, child);
        struct stat info {};
        // An entry that vanished since the listing also ends the scan, rather than leaving a
        // silent gap in the list.
        if (::lstat(childPath.c_str(), &info) != 0)
            throw FileError("Cannot read file", childPath, errno);
        if (S_ISDIR(info.st_mode)) {
            contents.items.push_back({child, TreeContents::Item::Kind::folder, 0, info.st_mtim});
            scanFolder(root, child, contents);
        } else if (S_ISREG(info.st_mode)) {
            const auto size = static_cast<std::uint64_t>(info.st_size);
            contents.items.push_back({child, TreeContents::Item::Kind::file, size, info.st_mtim});
            contents.fileBytes += size;
            // st_blocks counts units of 512 bytes. A 1 MiB file with 8 blocks of data adds 4096; a
            // 100-byte file that takes 8 blocks adds 100, as its size is the smaller.
            contents.diskBytes += std::min(size, static_cast<std::uint64_t>(info.st_blocks) * 512);
            ++contents.files;
        } else if (S_ISLNK(info.st_mode)) {
            contents.items.push_back({child, TreeContents::Item::Kind::link, 0, info.st_mtim});
        } else if (isNode(info.st_mode)) {
            contents.items.push_back({child, TreeContents::Item::Kind::node, 0, info.st_mtim});
        } else {
            contents.items.push_back({child, TreeContents::Item::Kind::socket, 0, info.st_mtim});
        }
    }
}

// The state of one copyTree call. The three references point at the caller's objects, which must
// outlive it. copyTree fills the members by position, so their order here matters.
struct Copier {
    const std::string& source;
    const std::string& target;
    const CopyHooks& hooks;
    CopyProgress progress;
    std::vector<std::string>* made;
    WrittenFiles* written;
    // Allocated once and used again for every file, which is why one Copier must not copy two
    // files at the same time.
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kPiece);

    // Called right after an item comes into being, before its data and metadata. If a later step
    // throws, the half-made item is already listed and removeMade can take it away.
    void created(const std::string& relative) const {
        if (made != nullptr)
            made->push_back(relative);
    }

    // An unset hook never cancels. The exception leaves what was made so far in place.
    void checkCancel() const {
        if (hooks.cancelled && hooks.cancelled())
            throw CopyCancelled();
    }

    // Holes are counted as well as data, because the total is made of file sizes. A file that grew
    // after the scan can take `bytes` past `total`.
    void advance(std::uint64_t bytes) {
        if (bytes == 0)
            return;
        progress.bytes += bytes;
        if (hooks.progress)
            hooks.progress(progress);
    }

    // Bytes [from, end) of `in` to the same place of `out`; fewer when the
    // file ends sooner. What is written is added to `sum`; `writtenEnd`
    // becomes the end of the last byte written.
    void copyRange(int in, int out, off_t at, off_t end, const std::string& from, const std::string& to,
                   ContentSum& sum, off_t& writtenEnd) {
        while (at < end) {
            checkCancel();
            // A range of 2.5 MiB is copied in steps of 1, 1 and 0.5 MiB.
            const auto want = static_cast<std::size_t>(std::min<off_t>(end - at, kPiece));
            const ssize_t got = readFull(in, buffer.get(), want, at);
            if (got < 0)
                throw FileError("Cannot read file", from, errno);
            // The original was cut short after its hole was looked up. That is no error here:
            // copyFile asks for the end anew and fits the copy to it.
            if (got == 0)
                return;
            if (const int err = writeAll(out, buffer.get(), static_cast<std::size_t>(got), at); err != 0)
                throw FileError("Cannot write file", to, err);
            sum.add(static_cast<std::uint64_t>(at), buffer.get(), static_cast<std::size_t>(got));
            at += got;
            // Moved only after the write succeeded. copyFile compares it with the final size to
            // see whether written bytes were cut off again.
            writtenEnd = at;
            advance(static_cast<std::uint64_t>(got));
        }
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
        // O_EXCL makes an existing file or link at this path a failure instead of overwriting it.
        // Mode 0600 keeps others out until copyMetadata sets the real permissions.
        UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out)
            throw FileError("Cannot create file", to, errno);
        created(relative);
        // Only the data is copied: a hole of the original stays a hole.
        ContentSum sum;
        off_t writtenEnd = 0;
        off_t at = 0;
        // Goes from data range to data range. For 3 MiB with data only in the second, SEEK_DATA
        // from 0 gives 1 MiB, the hole before it is counted as progress, SEEK_HOLE gives 2 MiB and
        // that range is copied; the next SEEK_DATA finds nothing and gives ENXIO.
        for (;;) {
            const off_t data = ::lseek(in.get(), at, SEEK_DATA);
            if (data < 0 && errno == ENXIO)
                break;
            // A failed SEEK_DATA skips the second lseek, so errno still names the first failure
            // when it is thrown.
            const off_t hole = data < 0 ? -1 : ::lseek(in.get(), data, SEEK_HOLE);
            if (hole < 0)
                throw FileError("Cannot read file", from, errno);
            advance(static_cast<std::uint64_t>(data - at));
            copyRange(in.get(), out.get(), data, hole, from, to, sum, writtenEnd);
            at = hole;
        }
        // The end is asked again rather than taken from the scan or the fstat, as the file may
        // have changed size meanwhile.
        const off_t end = ::lseek(in.get(), 0, SEEK_END);
        if (end < 0)
            throw FileError("Cannot read file", from, errno);
        advance(static_cast<std::uint64_t>(std::max<off_t>(end - at, 0)));
        // Extends the copy over a hole at the end, which no write reached, or cuts it when the
        // original shrank.
        if (::ftruncate(out.get(), end) != 0)
            throw FileError("Cannot write file", to, errno);
        // Closed before the metadata is set, so that an error reported only at close fails the
        // copy and no write comes after the times are put on.
        if (const int err = out.close(); err != 0)
            throw FileError("Cannot write file", to, err);
        // If 10 MiB were written and the original then ended at 4 MiB, writtenEnd is past `end`:
        // the sum covers bytes the ftruncate removed, and `known` becomes false.
        if (written != nullptr)
            (*written)[relative] = {static_cast<std::uint64_t>(end), sum.value(), writtenEnd <= end};
        copyMetadata(info, from, to);
    }

    // A FIFO or device made anew; one this process may not make there (a
    // device without the right, a file system without FIFOs) stays where it is.
    void copyNode(const std::string& relative) {
        const std::string from = join(source, relative);
        const std::string to = join(target, relative);
        struct stat info {};
        if (::lstat(from.c_str(), &info) != 0)
            throw FileError("Cannot read file", from, errno);
        // Something else took its place since the scan; nothing is made for it.
        if (!isNode(info.st_mode))
            return;
        // Made with 0600 like a file, the real mode following in copyMetadata. mknod ignores the
        // device number for a FIFO.
        if (::mknod(to.c_str(), (info.st_mode & S_IFMT) | 0600, info.st_rdev) != 0) {
            if (errno == EPERM || errno == EACCES || errno == ENOTSUP || errno == EOPNOTSUPP)
                return;
            throw FileError("Cannot create file", to, errno);
        }
        created(relative);
        copyMetadata(info, from, to);
    }

    void copyLink(const std::string& relative) {
        const std::string from = join(source, relative);
        const std::string to = join(target, relative);
        // linkText gives an empty text both when readlink fails and when the text fills its
        // buffer. Only the first sets errno, so a 0 left here means the text was too long.
        errno = 0;
        const std::string text = linkText(from);
        if (text.empty())
            throw FileError("Cannot read file", from, errno != 0 ? errno : ENAMETOOLONG);
        struct stat info {};
        if (::lstat(from.c_str(), &info) != 0)
            throw FileError("Cannot read file", from, errno);
        if (::symlink(text.c_str(), to.c_str()) != 0)
            throw FileError("Cannot create file", to, errno);
        created(relative);
        copyMetadata(info, from, to);
    }

    // Folder modes and times last: a read-only folder still takes its files,
    // and writing them does not touch its time again.
    void finishFolder(const std::string& relative) const {
        const std::string from = join(source, relative);
        const std::string to = join(target, relative);
        struct stat info {};
        if (::lstat(from.c_str(), &info) != 0)
            throw FileError("Cannot read folder", from, errno);
        copyMetadata(info, from, to, "Cannot create folder");
    }
};

} // namespace

TreeContents scanTree(const std::string& root) {
    TreeContents contents;
    scanFolder(root, {}, contents);
    return contents;
}

void copyTree(const std::string& source, const std::string& target, const TreeContents& contents,
              const CopyHooks& hooks, std::vector<std::string>* made, WrittenFiles* written) {
    // Progress starts at 0 of the sizes the scan added up.
    Copier copier{source, target, hooks, {0, contents.fileBytes}, made, written};
    for (const TreeContents::Item& item : contents.items) {
        copier.checkCancel();
        switch (item.kind) {
        case TreeContents::Item::Kind::folder:
            // Mode 0700 lets this process fill the folder even if the original is read-only. A
            // folder already there is accepted but not recorded as made, so removeMade does not
            // touch it.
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
        case TreeContents::Item::Kind::node:
            copier.copyNode(item.relative);
            break;
        case TreeContents::Item::Kind::socket:
            break;
        }
    }
    // Innermost folders first, the root last.
    for (auto it = contents.items.rbegin(); it != contents.items.rend(); ++it) {
        // The list has parents before children, so reading it backwards finishes a folder while
        // the ones above it still have the mode they were made with and can be entered.
        if (it->kind == TreeContents::Item::Kind::folder)
            copier.finishFolder(it->relative);
    }
    // The root is not among the items, so its metadata needs a call of its own.
    copier.finishFolder({});
}

// Stops at the first damaged or missing item and returns its full path, while `changed` collects
// relative paths; entries added before such a stop remain in it.
std::string firstDifference(const std::string& target, const TreeContents& contents,
                            const WrittenFiles& written, std::vector<std::string>& changed) {
    for (const TreeContents::Item& item : contents.items) {
        using Kind = TreeContents::Item::Kind;
        if (item.kind == Kind::socket)
            continue;
        struct stat info {};
        std::string path = join(target, item.relative);
        if (::lstat(path.c_str(), &info) != 0) {
            // Only a missing node is excused, because copyNode may have been refused. Any other
            // item, or any other error, counts as a difference.
            if (item.kind == Kind::node && errno == ENOENT)
                continue; // one this process may not make there
            return path;
        }
        // Folders, links and nodes are compared by kind alone, files by kind and size. A file of
        // the expected size is not read again.
        const bool same =
            item.kind == Kind::folder ? S_ISDIR(info.st_mode)
            : item.kind == Kind::link ? S_ISLNK(info.st_mode)
            : item.kind == Kind::node
                ? isNode(info.st_mode)
                : S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == item.size;
        if (same)
            continue;
        // Say the scan saw 100 bytes and the file grew to 120 while it was copied. A copy of 120
        // bytes with the recorded sum goes into `changed`; a copy of 80 does not match the record
        // and is returned as damaged.
        const auto wrote = written.find(item.relative);
        if (item.kind != Kind::file || !S_ISREG(info.st_mode) || wrote == written.end() ||
            (wrote->second.known && !holdsWritten(path, wrote->second)))
            return path;
        changed.push_back(item.relative);
    }
    return {};
}

std::string linkText(const std::string& path) {
    std::string text(4096, '\0');
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    // readlink does not say when it cuts a text off. A result that fills all 4096 bytes may be
    // incomplete and is refused, so the longest text returned has 4095.
    if (length < 0 || static_cast<std::size_t>(length) >= text.size())
        return {};
    text.resize(static_cast<std::size_t>(length));
    return text;
}

TreeContents changedItems(const TreeContents& before, const TreeContents& now) {
    // The keys are views into the strings of `before`, which outlives the map, so no path is
    // copied.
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
        // Items that are only in `before` are not reported. diskBytes stays 0, as an item does not
        // carry its block count.
        changed.items.push_back(item);
        if (item.kind == TreeContents::Item::Kind::file) {
            changed.fileBytes += item.size;
            ++changed.files;
        }
    }
    return changed;
}

bool sameBytes(const std::string& original, const std::string& copy, bool prefix) {
    // Non-blocking: a FIFO put in a file's place meanwhile does not wait for a writer.
    UniqueFd a(::open(original.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    UniqueFd b(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat aInfo {};
    struct stat bInfo {};
    if (!a || !b || ::fstat(a.get(), &aInfo) != 0 || ::fstat(b.get(), &bInfo) != 0 ||
        !S_ISREG(aInfo.st_mode) || !S_ISREG(bInfo.st_mode))
        return false;
    // With `prefix`, a copy of 4 bytes passes against an original of 10 and one of 12 is refused;
    // an empty copy passes against any regular file. Without it the sizes must be equal, which
    // spares reading files that cannot match.
    if (prefix ? bInfo.st_size > aInfo.st_size : bInfo.st_size != aInfo.st_size)
        return false;
    // Buffers as large as the file at most: most files of a library are small.
    const std::size_t piece = std::min(kPiece, static_cast<std::size_t>(bInfo.st_size) + 1);
    const auto left = std::make_unique_for_overwrite<char[]>(piece);
    const auto right = std::make_unique_for_overwrite<char[]>(piece);
    // A read that fails ends the copy's bytes like its end does.
    for (;;) {
        const ssize_t got = readFull(b.get(), right.get(), piece);
        if (got <= 0)
            return true;
        // The copy sets the pace: just as many bytes are asked of the original as the copy gave,
        // and getting fewer counts as a difference.
        if (readFull(a.get(), left.get(), static_cast<std::size_t>(got)) != got ||
            std::memcmp(left.get(), right.get(), static_cast<std::size_t>(got)) != 0)
            return false;
    }
}

void removeMade(const std::string& target, const std::vector<std::string>& made) {
    // Backwards, because a folder was recorded before what was put into it. Errors are passed
    // over: rmdir refuses a folder that holds anything else, so files that came from elsewhere
    // stay.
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
    // The walk starts at the empty relative path and removes only entries found inside a folder,
    // so `drop` itself is never a candidate.
    removeCopiesBelow(keep, drop, {}, partialCopies, left);
    return left;
}

KeptEntries keptEntries(const std::string& keep, const std::string& drop) {
    KeptEntries kept;
    // The answer describes the moment of this call. Nothing is carried over from removeCopies, so
    // a file changed since then may be sorted differently.
    keptBelow(keep, drop, {}, kept);
    return kept;
}

} // namespace km
