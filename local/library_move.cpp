#include "local/library_move.h"

#include "local/disk_space.h"
#include "local/file_io.h"
#include "local/side_files.h"
#include "local/system_link.h"
#include "local/text_codec.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace km {

namespace {

constexpr const char* kRenameMode = "rename";
constexpr const char* kCopyMode = "copy";
constexpr const char* kExisting = "existing";
constexpr const char* kNew = "new";
// Room a file system takes beyond the bytes of a file or folder.
constexpr std::uint64_t kPerItemOverhead = 4096;

std::string journalPath(const Folders& folders) {
    return folders.data + "/" + kMoveJournalName;
}

std::string canonical(const std::string& path) {
    std::error_code ec;
    std::string result = std::filesystem::weakly_canonical(path, ec).lexically_normal().string();
    if (ec)
        result = std::filesystem::path(path).lexically_normal().string();
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

bool inside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) &&
           (folder == "/" || path[folder.size()] == '/');
}

bool isLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool isEmptyFolder(const std::string& path) {
    std::error_code ec;
    return !isLink(path) && std::filesystem::is_directory(path, ec) && std::filesystem::is_empty(path, ec) &&
           !ec;
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Recursive removal only of a folder that cannot be the home folder, one of
// its parents or the root: the paths come from files a user may edit.
void removeLibraryFolder(const Folders& folders, const std::string& path) {
    const std::string folder = canonical(path);
    const std::string home = canonical(folders.home);
    if (folder == "/" || folder == home || inside(home, folder))
        return;
    removeTree(path);
}

void writeJournal(const Folders& folders, const MovePlan& plan) {
    writeFileDurable(journalPath(folders),
                     textListBytes({plan.sameFileSystem ? kRenameMode : kCopyMode, plan.from, plan.to,
                                    plan.destinationExisted ? kExisting : kNew}));
}

void removeJournal(const Folders& folders) {
    ::unlink(journalPath(folders).c_str());
}

// The destination as it was before the move: an empty folder or nothing.
void restoreDestination(const Folders& folders, const std::string& to, bool existed) {
    if (isLink(to)) {
        ::unlink(to.c_str());
    } else if (dirExists(to)) {
        if (existed)
            emptyFolder(to);
        else
            removeLibraryFolder(folders, to);
    }
    if (existed && !pathExists(to))
        ::mkdir(to.c_str(), 0755);
}

// After the commit of a rename: the destination, until now a link to the
// library, becomes the library; the old name, then a link, goes. The
// exchange is atomic, so the named folder is never missing; a file system
// that cannot exchange gets a plain rename.
void finishRename(const std::string& from, const std::string& to) {
    if (isLink(to) && dirExists(from) && !isLink(from)) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
            if (errno != EINVAL && errno != ENOSYS)
                throw FileError("Cannot move folder", from, errno);
            ::unlink(to.c_str());
            if (::rename(from.c_str(), to.c_str()) != 0)
                throw FileError("Cannot move folder", from, errno);
        }
    }
    if (isLink(from))
        ::unlink(from.c_str());
}

void stage(const MoveHooks& hooks, MoveStage at) {
    if (hooks.stage)
        hooks.stage(at);
}

// The frame both moves share: `prepare` readies the destination and
// sllink.txt is then pointed at it (the commit); any failure before the
// commit leaves the destination as it was and drops the journal.
template <typename Prepare>
void commitOrUndo(const Folders& folders, const MovePlan& plan, const MoveHooks& hooks, Prepare prepare) {
    try {
        prepare();
        writeSystemLink(folders, plan.to);
    } catch (...) {
        restoreDestination(folders, plan.to, plan.destinationExisted);
        removeJournal(folders);
        throw;
    }
    stage(hooks, MoveStage::committed);
}

void moveByRename(const Folders& folders, const MovePlan& plan, const MoveHooks& hooks) {
    commitOrUndo(folders, plan, hooks, [&] {
        if (plan.destinationExisted && ::rmdir(plan.to.c_str()) != 0)
            throw FileError("Cannot move folder", plan.to, errno);
        // Until the commit the destination is a link to the library, so
        // that sllink.txt names a complete library whichever line it holds.
        if (::symlink(plan.from.c_str(), plan.to.c_str()) != 0)
            throw FileError("Cannot move folder", plan.to, errno);
    });
    finishRename(plan.from, plan.to);
}

void moveByCopy(const Folders& folders, const MovePlan& plan, const MoveHooks& hooks) {
    commitOrUndo(folders, plan, hooks, [&] {
        if (!plan.destinationExisted && ::mkdir(plan.to.c_str(), 0700) != 0)
            throw FileError("Cannot create folder", plan.to, errno);
        copyTree(plan.from, plan.to, plan.contents, hooks.copy);
        // Every copied byte on the disk before sllink.txt may name it.
        ::sync();
        const std::string different = firstDifference(plan.to, plan.contents);
        if (!different.empty())
            throw FileError("Cannot copy file", different, 0, "The copy differs from the original.");
        if (hooks.checkCopy)
            hooks.checkCopy(plan);
        stage(hooks, MoveStage::copied);
    });
    removeLibraryFolder(folders, plan.from);
}

} // namespace

MovePlan planLibraryMove(const Folders& folders, const std::string& destination) {
    MovePlan plan;
    plan.from = folders.content;
    if (!dirExists(plan.from))
        throw MoveRefused("The sound library [" + plan.from + "] does not exist: there is nothing to move.");
    if (!destination.starts_with("/"))
        throw MoveRefused("The destination [" + destination + "] is not an absolute path.");
    plan.to = std::filesystem::path(destination).lexically_normal().string();
    while (plan.to.size() > 1 && plan.to.back() == '/')
        plan.to.pop_back();

    const std::string from = canonical(plan.from);
    const std::string to = canonical(plan.to);
    if (from == to)
        throw MoveRefused("The sound library is already in [" + plan.to + "].");
    if (inside(to, from))
        throw MoveRefused("The destination [" + plan.to + "] is inside the sound library [" + plan.from +
                          "].");
    if (inside(from, to))
        throw MoveRefused("The sound library [" + plan.from + "] is inside the destination [" + plan.to +
                          "].");
    if (pathExists(plan.to)) {
        if (!isEmptyFolder(plan.to))
            throw MoveRefused("The destination [" + plan.to + "] exists and is not an empty folder.");
        plan.destinationExisted = true;
    }
    const std::string parent = parentOf(plan.to);
    if (!dirExists(parent))
        throw MoveRefused("The folder [" + parent + "] does not exist.");

    struct stat fromInfo {};
    struct stat toInfo {};
    if (::stat(plan.from.c_str(), &fromInfo) != 0)
        throw FileError("Cannot read folder", plan.from, errno);
    if (::stat(parent.c_str(), &toInfo) != 0)
        throw FileError("Cannot read folder", parent, errno);
    plan.sameFileSystem = fromInfo.st_dev == toInfo.st_dev;
    if (plan.sameFileSystem)
        return plan;

    plan.contents = scanTree(plan.from);
    const std::uint64_t needed =
        plan.contents.fileBytes + plan.contents.items.size() * kPerItemOverhead + diskReserve(parent);
    const std::optional<std::uint64_t> free = freeBytes(parent);
    if (free && *free < needed)
        // Needed rounded up, free rounded down: the figures never look sufficient.
        throw MoveRefused(notEnoughDiskSpaceText(" on [" + parent + "]", needed, *free));
    return plan;
}

void moveLibrary(const Folders& folders, const MovePlan& plan, const MoveHooks& hooks) {
    writeJournal(folders, plan);
    stage(hooks, MoveStage::journalWritten);
    if (plan.sameFileSystem)
        moveByRename(folders, plan, hooks);
    else
        moveByCopy(folders, plan, hooks);
    removeJournal(folders);
}

std::optional<Recovery> recoverLibraryMove(const Folders& folders) {
    const std::string path = journalPath(folders);
    if (!fileExists(path))
        return std::nullopt;
    const std::vector<std::string> lines = splitLines(decodeWithMark(readWholeFile(path)).text);
    if (lines.size() < 4 || lines[1].empty() || lines[2].empty() || lines[1] == lines[2]) {
        removeJournal(folders);
        return std::nullopt;
    }
    Recovery recovery{false, lines[1], lines[2]};
    const bool existed = lines[3] == kExisting;
    recovery.finished = readSystemLink(folders) == recovery.to;
    if (lines[0] == kRenameMode) {
        if (recovery.finished)
            finishRename(recovery.from, recovery.to);
        else
            restoreDestination(folders, recovery.to, existed);
    } else if (recovery.finished) {
        if (dirExists(recovery.from) && !isLink(recovery.from))
            removeLibraryFolder(folders, recovery.from);
    } else {
        restoreDestination(folders, recovery.to, existed);
    }
    removeJournal(folders);
    return recovery;
}

} // namespace km
