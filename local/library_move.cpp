#include "local/library_move.h"

#include "local/disk_space.h"
#include "local/file_io.h"
#include "local/side_files.h"
#include "local/system_link.h"
#include "local/text_codec.h"
#include "local/well_known_folders.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <set>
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
// Rounds of copying what changed in the library while it was copied; what
// still changes after them stays in the old place, reported.
constexpr int kCatchUpRounds = 3;
constexpr const char* kHowToMove =
    " To move the library, name a folder of the library's own in sllink.txt and move that.";

std::string journalPath(const Folders& folders) {
    return folders.data + "/" + kMoveJournalName;
}

std::string markerPath(const std::string& to) {
    return to + "/" + kMoveMarkerName;
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string canonical(const std::string& path) {
    std::error_code ec;
    std::string result = std::filesystem::weakly_canonical(path, ec).lexically_normal().string();
    if (ec)
        result = std::filesystem::path(path).lexically_normal().string();
    return withoutTrailingSlashes(result);
}

bool inside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) &&
           (folder == "/" || path[folder.size()] == '/');
}

bool insideOrEqual(const std::string& path, const std::string& folder) {
    return path == folder || inside(path, folder);
}

bool isEmptyFolder(const std::string& path) {
    std::error_code ec;
    return isFolderNoFollow(path) && std::filesystem::is_empty(path, ec) && !ec;
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path as one line of a message: control characters would end it.
std::string shown(const std::string& path) {
    std::string text = toValidUtf8(path);
    std::ranges::replace_if(
        text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    return text;
}

std::string randomToken() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char piece[9];
        std::snprintf(piece, sizeof piece, "%08x", static_cast<unsigned>(device()));
        token += piece;
    }
    return token;
}

// The user's own folders: a library or a destination that is one of them
// would take the user's files along, or be taken for the library later.
std::vector<std::string> userFolders(const Folders& folders) {
    std::vector<std::string> result = wellKnownFolders(folders.home);
    result.insert(result.end(), {"/", folders.home, folders.documents});
    return result;
}

// The folders the program itself writes to.
std::vector<std::string> programFolders(const Folders& folders) {
    return {folders.data,       folders.staging, folders.applications,
            folders.components, folders.vst,     folders.aaxSystem};
}

bool isMountPoint(const std::string& folder) {
    struct stat self {};
    struct stat parent {};
    if (::stat(folder.c_str(), &self) != 0 || ::stat(parentOf(canonical(folder)).c_str(), &parent) != 0)
        return false;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// The library is a folder of its own, so that moving it moves nothing else.
void refuseSharedLibrary(const Folders& folders, const std::string& from) {
    if (isLinkNoFollow(from))
        throw MoveRefused("The sound library [" + shown(from) + "] is a link to [" + shown(canonical(from)) +
                          "]: moving it would leave your link behind or move a folder of yours." +
                          kHowToMove);
    const std::string library = canonical(from);
    auto refuse = [&](const std::string& why) {
        throw MoveRefused("The sound library [" + shown(from) + "] " + why +
                          ": moving it would move files that are not the library's." + kHowToMove);
    };
    if (library == "/")
        refuse("is the root folder");
    for (const std::string& folder : userFolders(folders))
        if (library == canonical(folder))
            refuse("is one of your own folders");
    for (const std::string& folder : programFolders(folders))
        if (insideOrEqual(canonical(folder), library))
            refuse("holds the program's folder [" + shown(folder) + "]");
    if (inside(canonical(folders.home), library))
        refuse("holds your home folder");
    if (isMountPoint(from))
        refuse("is a mount point");
}

// The destination as the kernel resolves it: its parent with every link
// and ".." resolved, then its own name.
std::string resolveDestination(const std::string& destination) {
    if (!destination.starts_with("/"))
        throw MoveRefused("The destination [" + shown(destination) + "] is not an absolute path.");
    const std::string text = withoutTrailingSlashes(destination);
    const std::size_t slash = text.rfind('/');
    const std::string name = text.substr(slash + 1);
    const std::string parent = slash == 0 ? "/" : text.substr(0, slash);
    const bool ownName = !name.empty() && name != "." && name != "..";
    const std::string& resolved = ownName ? parent : text;
    char real[PATH_MAX];
    if (::realpath(resolved.c_str(), real) == nullptr)
        throw MoveRefused("The folder [" + shown(resolved) + "] does not exist.");
    std::string base = real;
    if (!ownName)
        return base;
    return (base == "/" ? "" : base) + "/" + name;
}

void refuseDestination(const Folders& folders, const MovePlan& plan) {
    const std::string from = canonical(plan.from);
    const std::string to = canonical(plan.to);
    const std::string shownTo = shown(plan.to);
    if (from == to)
        throw MoveRefused("The sound library is already in [" + shownTo + "].");
    if (inside(to, from))
        throw MoveRefused("The destination [" + shownTo + "] is inside the sound library [" +
                          shown(plan.from) + "].");
    if (inside(from, to))
        throw MoveRefused("The sound library [" + shown(plan.from) + "] is inside the destination [" +
                          shownTo + "].");
    for (const std::string& folder : programFolders(folders))
        if (insideOrEqual(to, canonical(folder)))
            throw MoveRefused("The destination [" + shownTo + "] lies in the program's folder [" +
                              shown(folder) +
                              "], whose files the program removes: choose a folder elsewhere.");
    for (const std::string& folder : userFolders(folders))
        if (to == canonical(folder))
            throw MoveRefused("The destination [" + shownTo +
                              "] is one of your own folders: choose a folder of the library's own.");
    if (!systemLinkCanName(plan.to, folders.home))
        throw MoveRefused("The destination [" + shownTo +
                          "] cannot be named in sllink.txt: its name holds a control character, ends in "
                          "a blank or is no valid UTF-8 text.");
    if (pathExists(plan.to)) {
        if (!isEmptyFolder(plan.to))
            throw MoveRefused("The destination [" + shownTo + "] exists and is not an empty folder.");
    }
}

void writeJournal(const Folders& folders, const MovePlan& plan) {
    writeFileDurable(journalPath(folders),
                     textListBytes({plan.sameFileSystem ? kRenameMode : kCopyMode, plan.from, plan.to,
                                    plan.destinationExisted ? kExisting : kNew, plan.token}));
}

void removeJournal(const Folders& folders) {
    if (::unlink(journalPath(folders).c_str()) != 0 && errno != ENOENT)
        throw FileError("Cannot delete file", journalPath(folders), errno);
}

bool markerMatches(const std::string& to, const std::string& token) {
    if (token.empty() || !isFolderNoFollow(to) || isLinkNoFollow(markerPath(to)))
        return false;
    try {
        return readWholeFile(markerPath(to)) == token;
    } catch (const FileError&) {
        return false;
    }
}

// The link a rename puts at the destination until the commit, and at the old
// place after it: its text is the old place.
bool isMoveLink(const std::string& path, const std::string& from) {
    return isLinkNoFollow(path) && linkText(path) == from;
}

// Undoes a copy: only what it copied goes, and the destination stays as it
// was before (an empty folder or nothing) when nothing else is in it.
std::vector<std::string> undoCopy(const std::string& from, const std::string& to, bool existed,
                                  const std::string& token) {
    std::vector<std::string> left;
    if (markerMatches(to, token)) {
        left = removeCopies(from, to, true);
        std::erase(left, std::string(kMoveMarkerName));
        ::unlink(markerPath(to).c_str());
    }
    if (!existed)
        ::rmdir(to.c_str());
    return left;
}

void undoRename(const std::string& from, const std::string& to, bool existed) {
    if (isMoveLink(to, from))
        ::unlink(to.c_str());
    if (existed && !pathExists(to))
        ::mkdir(to.c_str(), 0755);
}

// After the commit of a copy: the originals whose copy is verified go, the
// marker last, so that a crash meanwhile still finds this copy. What stays
// is what a last look finds at the old place.
KeptEntries finishCopy(const std::string& from, const std::string& to) {
    removeCopies(to, from, false);
    KeptEntries kept = keptEntries(to, from);
    ::rmdir(from.c_str());
    ::unlink(markerPath(to).c_str());
    return kept;
}

std::vector<std::string> allOf(KeptEntries kept) {
    std::vector<std::string> all = std::move(kept.differing);
    all.insert(all.end(), kept.uncopied.begin(), kept.uncopied.end());
    all.insert(all.end(), kept.sameAsCopy.begin(), kept.sameAsCopy.end());
    return all;
}

// A copy's destination that holds nothing but the temporary files of
// writes a kill cut short (the marker's), or nothing at all.
bool holdsOnlyOwnTempFiles(const std::string& to) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(to, ec)) {
        if (!isOwnTempName(entry.path().filename().string()) || isLinkNoFollow(entry.path().string()))
            return false;
    }
    return !ec;
}

// After the commit of a rename: the destination, until now a link to the
// library, becomes the library; the old name, then a link, goes. The
// exchange is atomic, so the named folder is never missing; a file system
// that cannot exchange gets a plain rename.
void finishRename(const std::string& from, const std::string& to) {
    if (isMoveLink(to, from) && isFolderNoFollow(from)) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
            if (errno != EINVAL && errno != ENOSYS)
                throw FileError("Cannot move folder", from, errno);
            ::unlink(to.c_str());
            if (::rename(from.c_str(), to.c_str()) != 0)
                throw FileError("Cannot move folder", from, errno);
        }
    }
    if (isMoveLink(from, from))
        ::unlink(from.c_str());
}

void stage(const MoveHooks& hooks, MoveStage at) {
    if (hooks.stage)
        hooks.stage(at);
}

// The frame both moves share: `prepare` readies the destination and
// sllink.txt is then pointed at it (the commit); any failure before the
// commit takes back what the move wrote (`undo`) and drops the journal.
template <typename Prepare, typename Undo>
void commitOrUndo(const Folders& folders, const MovePlan& plan, const MoveHooks& hooks, Prepare prepare,
                  Undo undo) {
    try {
        prepare();
        writeSystemLink(folders, plan.to);
    } catch (...) {
        undo();
        removeJournal(folders);
        throw;
    }
    stage(hooks, MoveStage::committed);
}

void moveByRename(const Folders& folders, const MovePlan& plan, const MoveHooks& hooks) {
    commitOrUndo(
        folders, plan, hooks,
        [&] {
            if (plan.destinationExisted && ::rmdir(plan.to.c_str()) != 0)
                throw FileError("Cannot move folder", plan.to, errno);
            // Until the commit the destination is a link to the library, so
            // that sllink.txt names a complete library whichever line it holds.
            if (::symlink(plan.from.c_str(), plan.to.c_str()) != 0)
                throw FileError("Cannot move folder", plan.to, errno);
        },
        [&] { undoRename(plan.from, plan.to, plan.destinationExisted); });
    finishRename(plan.from, plan.to);
}

// Leaves out of `contents` the items at `relatives`: the next round takes them for new.
void forgetItems(TreeContents& contents, const std::set<std::string, std::less<>>& relatives) {
    std::erase_if(contents.items,
                  [&](const TreeContents::Item& i) { return relatives.contains(i.relative); });
}

// Copies again what was added or changed in the library since `copied` was
// scanned, and checks each such file byte for byte; `copied` then holds what
// the destination has.
void copyWhatChanged(const MovePlan& plan, TreeContents& copied, const CopyHooks& hooks,
                     std::vector<std::string>& made, WrittenFiles& written) {
    for (int round = 0; round < kCatchUpRounds; ++round) {
        TreeContents now = scanTree(plan.from);
        const TreeContents changed = changedItems(copied, now);
        if (changed.items.empty())
            return;
        for (const TreeContents::Item& item : changed.items) {
            const std::string target = plan.to + "/" + item.relative;
            if (item.kind != TreeContents::Item::Kind::folder || !isFolderNoFollow(target))
                removeTree(target); // this move's own earlier copy
        }
        copyTree(plan.from, plan.to, changed, hooks, &made, &written);
        std::map<std::string_view, TreeContents::Item*> scanned;
        for (TreeContents::Item& item : now.items)
            scanned[item.relative] = &item;
        std::set<std::string, std::less<>> again;
        for (const TreeContents::Item& item : changed.items) {
            if (item.kind != TreeContents::Item::Kind::file)
                continue;
            const std::string copy = plan.to + "/" + item.relative;
            struct stat info {};
            if (!sameBytes(plan.from + "/" + item.relative, copy) || ::lstat(copy.c_str(), &info) != 0)
                // Changed again meanwhile: the next round copies it anew.
                again.insert(item.relative);
            else
                // The copy is of a later state than the scan saw.
                scanned[item.relative]->size = static_cast<std::uint64_t>(info.st_size);
        }
        forgetItems(now, again);
        copied = std::move(now);
    }
}

MoveResult moveByCopy(const Folders& folders, const MovePlan& plan, const MoveHooks& hooks) {
    TreeContents copied = plan.contents;
    std::vector<std::string> made; // what this run created, to take back on a failure
    WrittenFiles written;          // what it wrote into each file, to tell a damaged copy
    bool madeFolder = false;       // a folder someone made meanwhile is not this run's
    commitOrUndo(
        folders, plan, hooks,
        [&] {
            if (!plan.destinationExisted) {
                if (::mkdir(plan.to.c_str(), 0700) != 0)
                    throw FileError("Cannot create folder", plan.to, errno);
                madeFolder = true;
            }
            writeFileDurable(markerPath(plan.to), plan.token);
            copyTree(plan.from, plan.to, copied, hooks.copy, &made, &written);
            copyWhatChanged(plan, copied, hooks.copy, made, written);
            std::vector<std::string> changed;
            const std::string different = firstDifference(plan.to, copied, written, changed);
            if (!different.empty())
                throw FileError("Cannot copy file", different, 0, "The copy differs from the original.");
            // Edited while they were copied, unseen by the scans: the next
            // rounds copy them again, and what still differs after them
            // stays at the old place. Their copies may hold no version the
            // user saved: one deleted meanwhile does not come back cut.
            for (const std::string& relative : changed)
                ::unlink((plan.to + "/" + relative).c_str());
            forgetItems(copied, {changed.begin(), changed.end()});
            if (hooks.checkCopy)
                hooks.checkCopy(plan);
            copyWhatChanged(plan, copied, hooks.copy, made, written);
            // Every copied byte on the disk before sllink.txt may name it.
            ::sync();
            stage(hooks, MoveStage::copied);
        },
        [&] {
            removeMade(plan.to, made);
            undoCopy(plan.from, plan.to, !madeFolder, plan.token);
        });
    KeptEntries kept = finishCopy(plan.from, plan.to);
    return {std::move(kept.differing), std::move(kept.uncopied), std::move(kept.sameAsCopy)};
}

// A path as written, without "." or ".." steps and trailing "/"; links not resolved.
std::string lexical(const std::string& path) {
    return withoutTrailingSlashes(std::filesystem::path(path).lexically_normal().string());
}

// A folder sllink.txt names, or one that holds it, is the library a reader
// finds: nothing of it is removed.
bool mayBeNamed(const std::string& folder, const std::string& named) {
    return insideOrEqual(canonical(named), canonical(folder));
}

} // namespace

MovePlan planLibraryMove(const Folders& folders, const std::string& destination) {
    MovePlan plan;
    plan.from = withoutTrailingSlashes(folders.content);
    if (!plan.from.starts_with("/") || !isFolderNoFollow(canonical(plan.from)))
        throw MoveRefused("The sound library [" + shown(plan.from) +
                          "] does not exist: there is nothing to move.");
    refuseSharedLibrary(folders, plan.from);
    plan.to = resolveDestination(destination);
    refuseDestination(folders, plan);
    plan.destinationExisted = pathExists(plan.to);
    plan.token = randomToken();
    const std::string parent = parentOf(plan.to);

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
    // A file's holes stay holes in the copy.
    const std::uint64_t needed =
        plan.contents.diskBytes + plan.contents.items.size() * kPerItemOverhead + diskReserve(parent);
    const std::optional<std::uint64_t> free = freeBytes(parent);
    if (free && *free < needed)
        // Needed rounded up, free rounded down: the figures never look sufficient.
        throw MoveRefused(notEnoughDiskSpaceText(" on [" + shown(parent) + "]", needed, *free));
    return plan;
}

MoveResult moveLibrary(const Folders& folders, const MovePlan& plan, const MoveHooks& hooks) {
    writeJournal(folders, plan);
    stage(hooks, MoveStage::journalWritten);
    MoveResult result;
    if (plan.sameFileSystem)
        moveByRename(folders, plan, hooks);
    else
        result = moveByCopy(folders, plan, hooks);
    removeJournal(folders);
    return result;
}

std::optional<Recovery> recoverLibraryMove(const Folders& folders) {
    // The journal's or sllink.txt's write, cut short, left its temporary file.
    removeOwnTempFiles(folders.data);
    const std::string path = journalPath(folders);
    if (!pathExists(path))
        return std::nullopt;
    const std::vector<std::string> lines = splitLines(decodeWithMark(readWholeFile(path)).text);
    if (lines.size() < 3 || lines[1].empty() || lines[2].empty() || lines[1] == lines[2]) {
        removeJournal(folders);
        return std::nullopt;
    }
    Recovery recovery{false, false, lines[1], lines[2], {}};
    const bool existed = lines.size() > 3 && lines[3] == kExisting;
    const std::string token = lines.size() > 4 ? lines[4] : std::string();
    const std::string named = readSystemLink(folders);
    // The same path in another spelling ("/x/Lib/", "/x/./Lib") names it too.
    recovery.finished = lexical(named) == lexical(recovery.to);
    const std::string& from = recovery.from;
    const std::string& to = recovery.to;
    if (!recovery.finished && !mayBeNamed(to, named)) {
        // Killed while it made the destination: the folder it made goes
        // again, the one the user gave stays as it was.
        if (lines[0] == kCopyMode && isFolderNoFollow(to) && !markerMatches(to, token) &&
            holdsOnlyOwnTempFiles(to)) {
            removeOwnTempFiles(to);
            if (!existed)
                ::rmdir(to.c_str());
        }
        if (lines[0] == kRenameMode && existed && !pathExists(to))
            ::mkdir(to.c_str(), 0755);
    }
    // Nothing of the move at the destination yet: undone as it stands.
    const bool untouched = !pathExists(to) || (existed && isEmptyFolder(to));
    if (lines[0] == kRenameMode && (isMoveLink(to, from) || isMoveLink(from, from))) {
        if (recovery.finished)
            finishRename(from, to);
        else if (!insideOrEqual(lexical(named), lexical(to)))
            // Not resolved: the move's link at `to` leads to the library,
            // which sllink.txt names through its old path.
            undoRename(from, to, existed);
    } else if (lines[0] == kCopyMode && markerMatches(to, token)) {
        if (recovery.finished && !mayBeNamed(from, named))
            recovery.leftOver = allOf(finishCopy(from, to));
        else if (!recovery.finished && !mayBeNamed(to, named))
            recovery.leftOver = undoCopy(from, to, existed, token);
    } else if (recovery.finished ? pathExists(from) && lines[0] == kCopyMode : !untouched) {
        // The destination is not what this move made (or its copy's old
        // place is still there without a way to tell it): both stay.
        recovery.dropped = true;
    }
    removeJournal(folders);
    return recovery;
}

std::string recoveryMessage(const Recovery& recovery) {
    const std::string from = shown(recovery.from);
    const std::string to = shown(recovery.to);
    if (recovery.dropped)
        return "An interrupted move of the sound library from [" + from + "] to [" + to +
               "] was left alone: [" + to + "] is not the copy it made. Both folders stay as they are.";
    std::string text =
        recovery.finished
            ? "An interrupted move of the sound library was finished: it is in [" + to + "]."
            : "An interrupted move of the sound library was undone: it stays in [" + from + "].";
    if (!recovery.leftOver.empty())
        text +=
            " Kept " + std::to_string(recovery.leftOver.size()) + " files in [" +
            (recovery.finished ? from + "] that were not copied." : to + "] that the move did not write.");
    return text;
}

} // namespace km
