// Moving the sound library: the refusals, a rename on one file system, a
// copy to another (a tmpfs of the test's own), cancel, and crashes at every
// stage followed by the clean-up of the next run.
#include "local/file_io.h"
#include "local/library_move.h"
#include "local/side_files.h"
#include "local/system_link.h"
#include "testkit/die_at_call.h"
#include "testkit/temp_folder.h"
#include "testkit/tmpfs_mount.h"

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace km::test {
namespace {

// Gives each test a small library that shows what a move must keep: a large file with an old time,
// a nested file with a mode of its own, a settings file and a relative symbolic link. The tests
// call planLibraryMove(), which refuses or returns a plan, and then moveLibrary() with that plan.
class LibraryMoveTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        folders_ = Folders::forHome(dir_ + "/home", dir_ + "/home/Documents");
        makeDirs(folders_.data);
        // The mark and the second line are there to be kept, as the move may change the first line
        // alone. The "~" stands for the home folder, so this names "Library Sounds" inside it.
        writeFileAtomic(folders_.systemLinkPath(), "\xEF\xBB\xBF~/Library Sounds\nsecond line\n");
        // The library's path is read from the file just written and not set by hand, so the
        // fixture and the code under test agree on which folder the library is.
        folders_.content = readSystemLink(folders_);
        makeDirs(folders_.content + "/Kit/Deep");
        writeFileAtomic(folders_.content + "/Kit/Kick.wav", std::string(300000, 'k'));
        writeFileAtomic(folders_.content + "/Kit/Deep/Snare.wav", "snare");
        writeFileAtomic(folders_.content + "/kv3.ini", "[Sound]\n");
        ::chmod((folders_.content + "/Kit/Deep/Snare.wav").c_str(), 0640);
        // Entry 0 is the access time, entry 1 the modification time. They are set after the file
        // is written, since writing would bring the time back to now.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, (folders_.content + "/Kit/Kick.wav").c_str(), old, 0);
        // The target is relative to the library's root, so the link still leads to Kick.wav after
        // the whole folder has moved.
        EXPECT_EQ(::symlink("Kit/Kick.wav", (folders_.content + "/Kick link").c_str()), 0);
    }

    std::string linkText() { return readWholeFile(folders_.systemLinkPath()); }
    std::string journal() { return folders_.data + "/" + kMoveJournalName; }

    // The library's files are all there below `root`, with their modes and times.
    void expectLibraryAt(const std::string& root) {
        EXPECT_EQ(readWholeFile(root + "/Kit/Kick.wav"), std::string(300000, 'k'));
        EXPECT_EQ(readWholeFile(root + "/Kit/Deep/Snare.wav"), "snare");
        EXPECT_EQ(readWholeFile(root + "/kv3.ini"), "[Sound]\n");
        struct stat info {};
        ASSERT_EQ(::stat((root + "/Kit/Deep/Snare.wav").c_str(), &info), 0);
        // The mask leaves the permission, set-id and sticky bits and drops the file type, which
        // st_mode holds as well.
        EXPECT_EQ(info.st_mode & 07777, 0640U);
        ASSERT_EQ(::stat((root + "/Kit/Kick.wav").c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
        // readlink() adds no terminating zero. The zeroed buffer and the size one short of it make
        // sure there is one for the string comparison.
        char target[64] = {};
        EXPECT_GT(::readlink((root + "/Kick link").c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "Kit/Kick.wav");
    }

    // After a completed move to `to`: the link's form, the old folder gone.
    void expectMovedTo(const std::string& to, const std::string& line) {
        // The first line is replaced, while the mark before it and the second line after it come
        // through unchanged.
        EXPECT_EQ(linkText(), "\xEF\xBB\xBF" + line + "\nsecond line\n");
        EXPECT_EQ(readSystemLink(folders_), to);
        expectLibraryAt(to);
        // moveLibrary() does not touch folders_, so content still names the old place here.
        EXPECT_FALSE(pathExists(folders_.content));
        EXPECT_FALSE(pathExists(journal()));
    }

    Folders folders_;
};

TEST_F(LibraryMoveTest, SameFileSystemIsOneRename) {
    const std::string to = folders_.home + "/Elsewhere/Sounds";
    // Only the parent has to exist; the last part of the destination is made by the rename.
    makeDirs(folders_.home + "/Elsewhere");
    const MovePlan plan = planLibraryMove(folders_, to);
    EXPECT_TRUE(plan.sameFileSystem);
    struct stat before {};
    ::stat((folders_.content + "/Kit/Kick.wav").c_str(), &before);
    moveLibrary(folders_, plan, {});
    expectMovedTo(to, "~/Elsewhere/Sounds");
    struct stat after {};
    ::stat((to + "/Kit/Kick.wav").c_str(), &after);
    // A rename keeps the inode number, whereas a copy on the same file system would be a new file
    // with another one while the original is still there.
    EXPECT_EQ(after.st_ino, before.st_ino) << "renamed, not copied";
}

TEST_F(LibraryMoveTest, IntoAnEmptyFolderOutsideHomeKeepsTheFullPath) {
    const std::string to = dir_ + "/Empty";
    makeDirs(to);
    // The destination is passed with a trailing "/", yet the link is expected to hold it without.
    // Being outside the home folder, it is also written in full and not with "~".
    moveLibrary(folders_, planLibraryMove(folders_, to + "/"), {});
    expectMovedTo(to, to);
}

TEST_F(LibraryMoveTest, RefusalsChangeNothing) {
    makeDirs(dir_ + "/Full");
    writeFileAtomic(dir_ + "/Full/x", "x");
    writeFileAtomic(dir_ + "/AFile", "x");
    // Each destination is paired with a part of the message that only its own reason gives, so a
    // refusal for a wrong reason fails the test too. The folder holding the library is refused
    // like the library itself and the places inside it, since a folder cannot be moved to a place
    // above or below itself in this way.
    const struct {
        std::string destination;
        std::string says;
    } cases[] = {
        {folders_.content + "/Kit/New", "is inside the sound library"},
        {folders_.content, "already"},
        {folders_.home, "is inside the destination"},
        {dir_ + "/Full", "is not an empty folder"},
        {dir_ + "/AFile", "is not an empty folder"},
        {dir_ + "/No/Such/Parent", "does not exist"},
        {"relative/path", "not an absolute path"},
    };
    const std::string link = linkText();
    for (const auto& c : cases) {
        try {
            planLibraryMove(folders_, c.destination);
            ADD_FAILURE() << c.destination << " was not refused";
        } catch (const MoveRefused& refused) {
            EXPECT_NE(std::string(refused.what()).find(c.says), std::string::npos) << refused.what();
        }
    }
    // Planning alone must leave the disk as it was: the link's text, the file in the way and the
    // library are compared after all the refusals.
    EXPECT_EQ(linkText(), link);
    EXPECT_EQ(readWholeFile(dir_ + "/Full/x"), "x");
    expectLibraryAt(folders_.content);
}

// A library that is not a folder of its own would take the user's files
// along; a destination in the program's folders would be removed with them;
// one that sllink.txt cannot hold would be read back as another folder.
TEST_F(LibraryMoveTest, LibrariesAndDestinationsThatAreNotTheLibrarysOwnAreRefused) {
    makeDirs(folders_.home + "/Desktop");
    makeDirs(folders_.home + "/Films");
    makeDirs(dir_ + "/real");
    // The library's path may not be a link itself: a rename would move the link and leave the
    // sounds in the folder it points to.
    ASSERT_EQ(::symlink((dir_ + "/real").c_str(), (folders_.home + "/MyLib").c_str()), 0);
    makeDirs(folders_.home + "/.config");
    // Names Films as a folder of the user's, the way a desktop's settings do. Nothing else sets
    // Films apart from an ordinary folder in the home folder.
    writeFileAtomic(folders_.home + "/.config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
    const struct {
        std::string library;
        std::string says;
    } libraries[] = {
        {folders_.home, "is one of your own folders"},
        {folders_.home + "/", "is one of your own folders"},
        {folders_.home + "/Documents", "is one of your own folders"},
        {folders_.home + "/Desktop", "is one of your own folders"},
        {folders_.home + "/Films", "is one of your own folders"},
        {folders_.home + "/Music", "is one of your own folders"},
        {folders_.data, "holds the program's folder"},
        {folders_.home + "/Library", "is one of your own folders"},
        {dir_, "holds the program's folder"},
        {"/", "is the root folder"},
        {folders_.home + "/MyLib", "is a link to"},
    };
    for (const auto& c : libraries) {
        // The change is made in a copy, so the fixture's own library stays in place for the
        // destination cases further down.
        Folders folders = folders_;
        folders.content = c.library;
        // Makes sure the library exists, as a missing one is refused as well and would hide the
        // reason under test.
        makeDirs(c.library);
        try {
            planLibraryMove(folders, dir_ + "/To");
            ADD_FAILURE() << c.library << " was not refused";
        } catch (const MoveRefused& refused) {
            const std::string said = refused.what();
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
            // Besides the reason, the message has to say what the user can do about it, whichever
            // library was refused.
            EXPECT_NE(said.find("name a folder of the library's own in sllink.txt"), std::string::npos)
                << said;
        }
    }

    // Three kinds of destination: places in the program's own folders, one of the user's standard
    // folders, and names that a line of sllink.txt cannot carry. The last kind covers line ends,
    // control characters, bytes that are not UTF-8 (a lone E9) and a blank at the end.
    const struct {
        std::string destination;
        std::string says;
    } destinations[] = {
        {folders_.data + "/Sounds", "lies in the program's folder"},
        {folders_.staging, "lies in the program's folder"},
        {folders_.staging + "/Sounds", "lies in the program's folder"},
        {folders_.components + "/Sounds", "lies in the program's folder"},
        {folders_.home + "/Desktop", "is one of your own folders"},
        {folders_.home + "/line\nbreak", "cannot be named in sllink.txt"},
        {folders_.home + "/carriage\rreturn", "cannot be named in sllink.txt"},
        {folders_.home + "/bell\x07", "cannot be named in sllink.txt"},
        {folders_.home + "/latin1 \xE9t\xE9", "cannot be named in sllink.txt"},
        // sllink.txt's first line loses its trailing blanks when read.
        {folders_.home + "/trailing blank ", "ends in a blank"},
    };
    makeDirs(folders_.staging);
    makeDirs(folders_.components);
    const std::string link = linkText();
    for (const auto& c : destinations) {
        try {
            planLibraryMove(folders_, c.destination);
            ADD_FAILURE() << c.destination << " was not refused";
        } catch (const MoveRefused& refused) {
            const std::string said = refused.what();
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
            // Some of these destinations contain a line break or a carriage return themselves. The
            // message must not pass it on, or a single report would spread over several lines.
            EXPECT_EQ(said.find_first_of("\r\n"), std::string::npos) << "one line: " << said;
        }
    }
    EXPECT_EQ(linkText(), link);
    expectLibraryAt(folders_.content);
}

// The library is the root of a file system of its own here. Such a folder cannot be renamed away
// while it is mounted, so the plan has to refuse it before anything starts.
TEST_F(LibraryMoveTest, MountPointLibraryIsRefused) {
    TmpfsMount drive;
    makeDirs(dir_ + "/drive");
    KM_MOUNT_TMPFS_OR_SKIP(drive, 1 << 20, dir_ + "/drive");
    folders_.content = dir_ + "/drive";
    try {
        planLibraryMove(folders_, folders_.home + "/To");
        ADD_FAILURE() << "not refused";
    } catch (const MoveRefused& refused) {
        EXPECT_NE(std::string(refused.what()).find("is a mount point"), std::string::npos) << refused.what();
    }
}

// A "~" that does not lead the line is part of a name: the move writes it
// and a reader finds the same folder.
TEST_F(LibraryMoveTest, TildeInsideANameReadsBackAsTheSameFolder) {
    // The first name lies in the home folder and is written as "~/lib~2", where the leading "~"
    // alone stands for home. The other two lie outside and are written in full, with a "~" at the
    // start, in the middle or at the end of a name.
    for (const std::string& to : {folders_.home + "/lib~2", dir_ + "/~x", dir_ + "/a~b~"}) {
        moveLibrary(folders_, planLibraryMove(folders_, to), {});
        EXPECT_EQ(readSystemLink(folders_), to);
        expectLibraryAt(to);
        // The next round starts from where this one left the library, so the three moves form a
        // chain.
        folders_.content = to;
    }
}

// sllink.txt with a trailing "/": the old place holds no link afterwards.
TEST_F(LibraryMoveTest, TrailingSlashInTheSystemLinkLeavesNoLinkBehind) {
    writeFileAtomic(folders_.systemLinkPath(), "\xEF\xBB\xBF~/Library Sounds/\nsecond line\n");
    folders_.content = readSystemLink(folders_);
    // Named without the "/" at the end on purpose: a path that ends in "/" is resolved through a
    // symbolic link, so a link left at the old place could go unnoticed.
    const std::string from = folders_.home + "/Library Sounds";
    moveLibrary(folders_, planLibraryMove(folders_, folders_.home + "/Moved"), {});
    EXPECT_FALSE(pathExists(from)) << "something is left at the old place";
    EXPECT_EQ(readSystemLink(folders_), folders_.home + "/Moved");
    expectLibraryAt(folders_.home + "/Moved");
}

// "link/.." is the link target's parent, as the kernel resolves it.
TEST_F(LibraryMoveTest, DotDotAfterALinkIsResolvedByTheKernelsRules) {
    // L points to far/inner, so L/.. is far and the library goes to far/Moved. Shortening the text
    // of the path instead would drop "L/.." and give Moved in the home folder, which the last
    // check rules out.
    makeDirs(dir_ + "/far/inner");
    ASSERT_EQ(::symlink((dir_ + "/far/inner").c_str(), (folders_.home + "/L").c_str()), 0);
    const MovePlan plan = planLibraryMove(folders_, folders_.home + "/L/../Moved");
    EXPECT_EQ(plan.to, dir_ + "/far/Moved");
    moveLibrary(folders_, plan, {});
    EXPECT_EQ(readSystemLink(folders_), dir_ + "/far/Moved");
    expectLibraryAt(dir_ + "/far/Moved");
    EXPECT_FALSE(pathExists(folders_.home + "/Moved"));
}

TEST_F(LibraryMoveTest, MissingLibraryIsRefused) {
    folders_.content = dir_ + "/gone";
    EXPECT_THROW(planLibraryMove(folders_, dir_ + "/To"), MoveRefused);
}

// Adds a folder on which a test can mount a file system of its own. Just the folder is made here;
// the test picks the size, as one of them needs a drive that is too small. Cases that rename leave
// it unmounted.
class CrossFileSystemMoveTest : public LibraryMoveTest {
protected:
    void SetUp() override {
        LibraryMoveTest::SetUp();
        makeDirs(dir_ + "/drive");
    }
    // Outside the home folder, so sllink.txt gets this path in full, without "~".
    std::string to() const { return dir_ + "/drive/Sounds"; }
    TmpfsMount drive_;
};

TEST_F(CrossFileSystemMoveTest, CopiesKeepingModesAndTimes) {
    // 64 << 20 is 64 MiB, ample room for a library of about 300 kB.
    KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, dir_ + "/drive");
    const MovePlan plan = planLibraryMove(folders_, to());
    EXPECT_FALSE(plan.sameFileSystem);
    std::uint64_t lastBytes = 0;
    bool checked = false;
    MoveHooks hooks;
    // Reports must strictly grow, against a total that stays what the plan counted. Together with
    // the check after the move, where the last report equals the total, this shows that no byte is
    // counted twice or left out.
    hooks.copy.progress = [&](const CopyProgress& p) {
        EXPECT_GT(p.bytes, lastBytes);
        EXPECT_EQ(p.total, plan.contents.fileBytes);
        lastBytes = p.bytes;
    };
    // Runs when the copy is whole but before the commit. The flag proves that the hook was called
    // at all, since an expectation inside a hook that never runs cannot fail.
    hooks.checkCopy = [&](const MovePlan&) {
        checked = true;
        // Not committed yet: sllink.txt still names the old library.
        EXPECT_EQ(readSystemLink(folders_), folders_.content);
    };
    moveLibrary(folders_, plan, hooks);
    EXPECT_EQ(lastBytes, plan.contents.fileBytes);
    EXPECT_TRUE(checked);
    expectMovedTo(to(), to());
}

TEST_F(CrossFileSystemMoveTest, WithoutRoomIsRefusedBeforeCopying) {
    // 256 << 10 is 262144 bytes, less than the 300000 of Kick.wav alone, so the library cannot
    // fit.
    KM_MOUNT_TMPFS_OR_SKIP(drive_, 256 << 10, dir_ + "/drive");
    try {
        planLibraryMove(folders_, to());
        ADD_FAILURE() << "not refused";
    } catch (const MoveRefused& refused) {
        EXPECT_NE(std::string(refused.what()).find("Not enough disk space"), std::string::npos)
            << refused.what();
    }
    // The refusal comes from the plan, so not even an empty folder has been made at the
    // destination.
    EXPECT_FALSE(pathExists(to()));
}

// Files the user saves or changes while the copy runs are copied as well;
// one changed after the last look stays at the old place, reported.
TEST_F(CrossFileSystemMoveTest, FilesChangedDuringTheCopyAreNeverLost) {
    KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, dir_ + "/drive");
    const std::string from = folders_.content;
    bool saved = false;
    MoveHooks hooks;
    hooks.copy.progress = [&](const CopyProgress&) {
        // exchange() returns the old value and sets the flag, so the first report makes the
        // changes and later ones return at once. Without it the files would be written anew at
        // each report, and the copy would keep finding changes.
        if (std::exchange(saved, true))
            return;
        // A new folder with a new file, and an old file with new contents, both absent from the
        // plan, which was made before. The copy has to look at the library again to find them.
        makeDirs(from + "/New Kit");
        writeFileAtomic(from + "/New Kit/Take.wav", "saved while copying");
        writeFileAtomic(from + "/kv3.ini", "[Sound]\nKit=9\n");
    };
    // At this stage the copy has had its last look, so a file saved now can no longer be taken
    // along. It must then survive at the old place and be named in the result.
    hooks.stage = [&](MoveStage at) {
        if (at == MoveStage::copied)
            writeFileAtomic(from + "/Too late.wav", "saved just before the commit");
    };
    const MoveResult result = moveLibrary(folders_, planLibraryMove(folders_, to()), hooks);
    EXPECT_EQ(readWholeFile(to() + "/New Kit/Take.wav"), "saved while copying");
    EXPECT_EQ(readWholeFile(to() + "/kv3.ini"), "[Sound]\nKit=9\n");
    EXPECT_EQ(readWholeFile(to() + "/Kit/Kick.wav"), std::string(300000, 'k'));
    EXPECT_EQ(readWholeFile(from + "/Too late.wav"), "saved just before the commit");
    // Paths in the result are relative to the library's root.
    EXPECT_EQ(result.leftOver, std::vector<std::string>{"Too late.wav"});
    EXPECT_FALSE(pathExists(from + "/Kit")) << "the verified originals go";
    // While it is under way the copy carries a marker file, which must not stay behind in the
    // finished library.
    EXPECT_FALSE(pathExists(to() + "/" + kMoveMarkerName));
    EXPECT_EQ(readSystemLink(folders_), to());
}

TEST_F(CrossFileSystemMoveTest, CancelRemovesThePartialCopy) {
    KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, dir_ + "/drive");
    makeDirs(to()); // an empty folder given as the destination stays, empty
    const std::string link = linkText();
    bool cancel = false;
    MoveHooks hooks;
    // The first progress report sets the flag, and the next time the copy asks whether it is
    // cancelled it gets a yes. Some bytes have been copied by then, so there is a partial copy to
    // remove.
    hooks.copy.progress = [&](const CopyProgress&) { cancel = true; };
    hooks.copy.cancelled = [&] { return cancel; };
    EXPECT_THROW(moveLibrary(folders_, planLibraryMove(folders_, to()), hooks), CopyCancelled);
    // Shows that the copy had really begun: without a progress report the flag would still be
    // false.
    EXPECT_TRUE(cancel);
    EXPECT_EQ(linkText(), link);
    // The destination existed before the move, so undoing takes out what was copied and leaves the
    // folder itself. Compare the damaged copies further down, where the move made the folder and
    // it has to go.
    EXPECT_TRUE(dirExists(to()));
    EXPECT_TRUE(std::filesystem::is_empty(to()));
    EXPECT_FALSE(pathExists(journal()));
    expectLibraryAt(folders_.content);
}

// Rewrites `path` in place with `bytes` and gives it back the modification
// time `mtime`, as an editor that keeps times does: no scan sees the edit.
void editKeepingTime(const std::string& path, const std::string& bytes, const struct timespec& mtime) {
    // O_TRUNC empties the file in place, so it keeps its inode, mode and owner; a replacement by
    // rename would not.
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ASSERT_TRUE(fd) << path;
    ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path;
    // UTIME_OMIT leaves the access time alone. The times are set after the write, which would
    // otherwise bring the modification time back to now.
    const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    ASSERT_EQ(::futimens(fd.get(), times), 0) << path;
}

// Between a file's copy and the content check, its original or its copy
// changes, unseen by the scans: the copy has another size than the scan saw.
struct EditCase {
    const char* name;
    bool originalEdited; // copied at another size, then back to the scan's size and time
    // cutShort takes the last byte off the copy, so its size gives it away. byteFlipped overwrites
    // the first byte and keeps the size, so the contents have to be read to notice it.
    enum class Damage { none, cutShort, byteFlipped } copyDamage;
    // Whether the move is expected to go through. An edited original lets it, a damaged copy does
    // not, even when the original was edited too.
    bool commits;
};

// googletest finds this function by its argument type and prints the case's name with it, where it
// would otherwise print the raw bytes of the struct.
void PrintTo(const EditCase& c, std::ostream* out) {
    *out << c.name;
}

class EditDuringTheCopyTest : public CrossFileSystemMoveTest,
                              public ::testing::WithParamInterface<EditCase> {};

// An edit of the original is told apart from damage to the copy by what the
// copy wrote: an edited file is copied again in a next round, and one that
// still differs after the last round stays at the old place, counted. A copy
// that does not hold what was written stops the move, which is undone.
TEST_P(EditDuringTheCopyTest, AnEditedOriginalIsCopiedAgainAndADamagedCopyRefusesTheMove) {
    const EditCase& c = GetParam();
    KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, dir_ + "/drive");
    const std::string from = folders_.content;
    const std::string link = linkText();
    // Planned before the first edit, so the sizes and times in the plan are those of the untouched
    // library.
    const MovePlan plan = planLibraryMove(folders_, to());
    // The first file copied: others follow it, so the copy of the next item
    // is where the edit happens.
    const auto victim =
        std::ranges::find(plan.contents.items, TreeContents::Item::Kind::file, &TreeContents::Item::kind);
    ASSERT_NE(victim, plan.contents.items.end());
    const std::string original = from + "/" + victim->relative;
    const std::string copy = to() + "/" + victim->relative;
    const std::string before = readWholeFile(original);
    // As long as the original, so that with the old time put back, size and time match the scan
    // again and the bytes alone tell the difference.
    const std::string edited(before.size(), 'y');
    // What the copy will read in the first round. For an edited original it is 100 bytes longer
    // than the scan saw: a file of 5 bytes is copied at 105. Otherwise it is the original text.
    const std::string copiedSize = c.originalEdited ? std::string(before.size() + 100, 'x') : before;
    if (c.originalEdited) {
        // A fatal failure inside the helper only leaves the helper, so this check is needed to end
        // the test as well.
        ASSERT_NO_FATAL_FAILURE(editKeepingTime(original, copiedSize, victim->mtime));
    }

    bool done = false;
    MoveHooks hooks;
    // Asked before each item: the first time the copy is whole, the next item is due.
    hooks.copy.cancelled = [&] {
        // The hook serves as a probe and never cancels, for it returns false on every path. It
        // waits until the copy exists at its full size; before that a file may be half written,
        // and an edit then would test something else.
        if (done || !fileExists(copy) || readWholeFile(copy).size() != copiedSize.size())
            return false;
        done = true;
        // The original goes back to the scan's size and time with other bytes. The copy holds the
        // "x" text by now, so it matches what was written but no longer the original.
        if (c.originalEdited)
            editKeepingTime(original, edited, victim->mtime);
        if (c.copyDamage == EditCase::Damage::cutShort) {
            EXPECT_EQ(::truncate(copy.c_str(), static_cast<off_t>(copiedSize.size() - 1)), 0);
        }
        if (c.copyDamage == EditCase::Damage::byteFlipped) {
            // Opened without O_TRUNC, so the write at offset 0 changes one byte and leaves the
            // length as it was.
            const UniqueFd fd(::open(copy.c_str(), O_WRONLY | O_CLOEXEC));
            EXPECT_EQ(::pwrite(fd.get(), "!", 1, 0), 1);
        }
        return false;
    };
    // Edited once more after the last round: the new library keeps the
    // version before, the old place the newer one.
    const std::string newest(before.size(), 'z');
    hooks.stage = [&](MoveStage at) {
        // The third version of the original, again with the scan's size and time. The copy is
        // finished, so the new library has "y" and the old place "z". Removing the original on the
        // strength of its size and time would lose the newest text.
        if (at == MoveStage::copied && c.originalEdited)
            editKeepingTime(original, newest, victim->mtime);
    };

    if (!c.commits) {
        try {
            moveLibrary(folders_, plan, hooks);
            ADD_FAILURE() << "the damaged copy was committed";
        } catch (const FileError& error) {
            // The whole message is compared, so it has to name the copy as the file at fault and
            // not the original.
            EXPECT_EQ(std::string(error.what()),
                      "Cannot copy file \"" + copy + "\". The copy differs from the original.");
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(linkText(), link);
        // The move itself made the destination folder, so undoing has to take it away with its
        // contents.
        EXPECT_FALSE(pathExists(to())) << "the partial copy stays";
        EXPECT_FALSE(pathExists(journal()));
        // For an edited original "edited" is expected and not "newest", as the move stops before
        // the stage at which the last edit is made. Comparing inside EXPECT_TRUE keeps a failure
        // from printing up to 300000 bytes.
        EXPECT_TRUE(readWholeFile(original) == (c.originalEdited ? edited : before))
            << "the original changed";
        return;
    }
    const MoveResult result = moveLibrary(folders_, plan, hooks);
    EXPECT_TRUE(done);
    EXPECT_EQ(readSystemLink(folders_), to());
    // The first round copied the "x" text; finding "y" here proves that another round took the
    // file again.
    EXPECT_TRUE(readWholeFile(copy) == edited) << "not copied again after the edit";
    EXPECT_TRUE(readWholeFile(original) == newest) << "the newest version is lost";
    EXPECT_EQ(result.leftOver, std::vector<std::string>{victim->relative});
    for (const std::string file : {"Kit/Kick.wav", "Kit/Deep/Snare.wav", "kv3.ini"}) {
        // The edited file stays at the old place, as checked above. The others were not touched
        // after their copy, so their originals must be gone.
        if (file != victim->relative) {
            EXPECT_FALSE(pathExists(from + "/" + file)) << "the verified original stays: " << file;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, EditDuringTheCopyTest,
                         ::testing::Values(EditCase{"OriginalEdited", true, EditCase::Damage::none, true},
                                           EditCase{"CopyCutShort", false, EditCase::Damage::cutShort, false},
                                           EditCase{"OriginalEditedAndCopyOverwritten", true,
                                                    EditCase::Damage::byteFlipped, false}),
                         [](const auto& param) { return std::string(param.param.name); });

std::string attribute(const std::string& path, const char* name) {
    char value[256] = {};
    const ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(size));
}

// lstat() describes a symbolic link itself and not its target, which the check of the link's own
// time relies on. If it fails, the test goes on with a zeroed struct.
struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// What a rename keeps, a copy to another drive keeps as well: extended
// attributes, holes, owners, the times of links and folders, FIFOs and
// devices. A socket cannot be copied: it stays at the old place, reported,
// and the rest of the library moves.
TEST_F(CrossFileSystemMoveTest, KeepsWhatARenameKeeps) {
    KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, dir_ + "/drive");
    const std::string from = folders_.content;
    // The flags value 0 creates the attribute or replaces one that is there. The size is that of
    // the value without a terminating zero.
    ASSERT_EQ(::lsetxattr((from + "/Kit/Kick.wav").c_str(), "user.take", "3", 1, 0), 0);
    ASSERT_EQ(::lsetxattr((from + "/Kit").c_str(), "user.colour", "red", 3, 0), 0);
    // 50 MB of which one piece is written: the rest is a hole.
    const std::string sparse = "/Kit/Long silence.wav";
    {
        const UniqueFd fd(::open((from + sparse).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd);
        // Sets the length to 52428800 bytes without writing any. The four bytes at offset 26214400
        // are then the only data, with a hole on both sides.
        ASSERT_EQ(::ftruncate(fd.get(), 50 << 20), 0);
        ASSERT_EQ(::pwrite(fd.get(), "data", 4, 25 << 20), 4);
    }
    const blkcnt_t sparseBlocks = statOf(from + sparse).st_blocks;
    // st_blocks counts units of 512 bytes, so 64 of them are 32 KiB for a file of 50 MiB. Were the
    // source not sparse to begin with, the comparison after the move would prove nothing.
    ASSERT_LE(sparseBlocks, 64) << "the source's file system keeps no holes";
    ASSERT_EQ(::mkfifo((from + "/Kit/pipe").c_str(), 0600), 0);
    // The mode given to mkfifo() is cut by the umask, which commonly removes the group's write
    // bit. chmod() is not subject to it, so the mode to be kept is certain.
    ASSERT_EQ(::chmod((from + "/Kit/pipe").c_str(), 0620), 0);
    // Making a device and giving a file to another owner need root, so these parts are left out
    // for an ordinary user. Device 1, 3 is the null device on Linux.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mknod((from + "/Kit/null").c_str(), S_IFCHR | 0640, ::makedev(1, 3)), 0);
        ASSERT_EQ(::chown((from + "/Kit/Deep/Snare.wav").c_str(), 1234, 5678), 0);
    }
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = from + "/Kit/sock";
    // sun_path is a small fixed array. The path must be shorter than it, so that a zero from the
    // cleared struct remains behind the copied text.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // Binding creates the socket file in the library; closing the descriptor would not remove it.
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const struct timespec linkTime[2] = {{1100000000, 0}, {1200000000, 0}};
    // AT_SYMLINK_NOFOLLOW sets the time of the link itself. Without it Kick.wav would get the new
    // time, and the check of that file's time would fail after the move.
    ASSERT_EQ(::utimensat(AT_FDCWD, (from + "/Kick link").c_str(), linkTime, AT_SYMLINK_NOFOLLOW), 0);
    const struct timespec folderTime[2] = {{1300000000, 0}, {1300000000, 0}};
    // Comes last, because making the pipe, the device, the socket and the sparse file in this
    // folder changed its time. The copy faces the same order: a folder's time holds only if it is
    // set after the folder has been filled.
    ASSERT_EQ(::utimensat(AT_FDCWD, (from + "/Kit").c_str(), folderTime, 0), 0);

    const MoveResult result = moveLibrary(folders_, planLibraryMove(folders_, to()), {});
    EXPECT_EQ(readSystemLink(folders_), to());
    expectLibraryAt(to());
    EXPECT_EQ(attribute(to() + "/Kit/Kick.wav", "user.take"), "3");
    EXPECT_EQ(attribute(to() + "/Kit", "user.colour"), "red");
    const struct stat copied = statOf(to() + sparse);
    EXPECT_EQ(copied.st_size, 50 << 20);
    // Fewer blocks are fine, as another file system may store the data more tightly. More would
    // mean that zeros were written where the source has a hole.
    EXPECT_LE(copied.st_blocks, sparseBlocks) << "the holes were filled";
    std::cout << "sparse file: " << sparseBlocks << " blocks before, " << copied.st_blocks << " after\n";
    std::string bytes = readWholeFile(to() + sparse);
    EXPECT_EQ(bytes.substr(25 << 20, 4), "data");
    // The first byte that is not zero sits exactly at 25 MiB, so the hole before it reads as zeros
    // and the data did not shift.
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::size_t{25 << 20});
    bytes.clear();
    EXPECT_TRUE(S_ISFIFO(statOf(to() + "/Kit/pipe").st_mode));
    EXPECT_EQ(statOf(to() + "/Kit/pipe").st_mode & 07777, 0620U);
    EXPECT_EQ(statOf(to() + "/Kick link").st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(statOf(to() + "/Kit").st_mtim.tv_sec, 1300000000);
    if (root) {
        const struct stat device = statOf(to() + "/Kit/null");
        EXPECT_TRUE(S_ISCHR(device.st_mode));
        EXPECT_EQ(device.st_rdev, ::makedev(1, 3));
        EXPECT_EQ(statOf(to() + "/Kit/Deep/Snare.wav").st_uid, 1234U);
        EXPECT_EQ(statOf(to() + "/Kit/Deep/Snare.wav").st_gid, 5678U);
    }
    // The result keeps three lists apart: uncopied for what cannot be copied, leftOver for files
    // that changed too late or do not belong to the move, and notRemoved, which stays empty here.
    // The socket belongs in the first list alone.
    EXPECT_EQ(result.uncopied, std::vector<std::string>{"Kit/sock"});
    // front() is evaluated only when the check fails, which means the list has an element.
    EXPECT_TRUE(result.leftOver.empty()) << result.leftOver.front();
    EXPECT_TRUE(result.notRemoved.empty());
    EXPECT_TRUE(S_ISSOCK(statOf(socketPath).st_mode)) << "the socket stays";
    EXPECT_FALSE(pathExists(to() + "/Kit/sock"));
    EXPECT_FALSE(pathExists(from + "/Kit/pipe")) << "the FIFO moved";
    EXPECT_FALSE(pathExists(from + sparse));
}

// A move killed (SIGKILL) at a stage, in a child process; then the next
// run's clean-up.
struct CrashCase {
    const char* name;
    bool crossFileSystem;
    bool duringCopy; // else at `stage`
    MoveStage stage;
    bool committed; // sllink.txt names the destination afterwards
};

class KilledMoveTest : public CrossFileSystemMoveTest {
protected:
    // Runs the move in a child process and returns once that process is dead. SIGKILL cannot be
    // caught, so no destructor and no clean-up code of the move runs, as in a real crash.
    void killedMove(const std::string& to, const CrashCase& c) {
        const MovePlan plan = planLibraryMove(folders_, to);
        // Guards the case itself: if the drive were not mounted, a case meant to copy would rename
        // and still might pass.
        ASSERT_EQ(plan.sameFileSystem, !c.crossFileSystem);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            MoveHooks hooks;
            // The first progress report ends the process, at a moment when some data has been
            // written but the copy is not complete.
            if (c.duringCopy)
                hooks.copy.progress = [](const CopyProgress&) { ::raise(SIGKILL); };
            else
                hooks.stage = [stage = c.stage](MoveStage at) {
                    if (at == stage)
                        ::raise(SIGKILL);
                };
            try {
                moveLibrary(folders_, plan, hooks);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that got through the move, or left it by an exception, exits normally and fails
        // here. The stage to be tested was then never reached.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the move was not stopped";
    }
};

class LibraryMoveCrashTest : public KilledMoveTest, public ::testing::WithParamInterface<CrashCase> {};

// Shared by the tests that need a partial copy. The stage in it is not used, because duringCopy
// takes precedence.
const CrashCase kKilledInTheCopy{"DuringCopy", true, true, MoveStage::journalWritten, false};

TEST_P(LibraryMoveCrashTest, LinkNamesACompleteLibraryAndTheNextRunCleansUp) {
    const CrashCase& c = GetParam();
    std::string to = folders_.home + "/Moved";
    if (c.crossFileSystem) {
        KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, dir_ + "/drive");
        to = this->to();
    }
    const std::string from = folders_.content;
    killedMove(to, c);
    // Before any clean-up, whichever folder sllink.txt names is complete.
    const std::string named = readSystemLink(folders_);
    // sllink.txt decides which library counts, so a crash before its change leaves the old path
    // and one after it the new path, with no state in between.
    EXPECT_EQ(named, c.committed ? to : from);
    expectLibraryAt(named);
    // The journal must have outlived the crash, as it tells the next run that a move was under
    // way.
    ASSERT_TRUE(fileExists(journal()));

    const std::optional<Recovery> recovery = recoverLibraryMove(folders_);
    ASSERT_TRUE(recovery.has_value());
    EXPECT_EQ(recovery->finished, c.committed);
    EXPECT_FALSE(pathExists(journal()));
    if (c.committed) {
        // After a committed move the recovery completes it: the old folder goes as well. For a
        // crash before the commit it undoes the move, and the destination is gone.
        expectMovedTo(to, c.crossFileSystem ? to : "~/Moved");
    } else {
        expectLibraryAt(from);
        EXPECT_FALSE(pathExists(to));
    }
    // A second run finds nothing to do. This matters because a recovery may itself be followed by
    // any number of normal starts.
    EXPECT_FALSE(recoverLibraryMove(folders_).has_value());
}

// After a killed copy the user clears the partial copy away and reuses its
// name: the journal cannot find its copy there and leaves the folder alone.
TEST_F(KilledMoveTest, AReusedFolderIsLeftAlone) {
    KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, dir_ + "/drive");
    killedMove(to(), kKilledInTheCopy);
    // Clears away the partial copy together with its marker. The new folder has the same path but
    // nothing that ties it to the move.
    removeTree(to());
    makeDirs(to());
    writeFileAtomic(to() + "/Recording.wav", "the user's own");
    const std::optional<Recovery> recovery = recoverLibraryMove(folders_);
    ASSERT_TRUE(recovery.has_value());
    // The recovery gives the journal up instead of acting on it. The user is told about both
    // folders by name, as the program cannot know what is left in the second one.
    EXPECT_TRUE(recovery->dropped);
    const std::string said = recoveryMessage(*recovery);
    EXPECT_NE(said.find("[" + folders_.content + "]"), std::string::npos) << said;
    EXPECT_NE(said.find("[" + to() + "]"), std::string::npos) << said;
    EXPECT_EQ(readWholeFile(to() + "/Recording.wav"), "the user's own");
    expectLibraryAt(folders_.content);
    EXPECT_FALSE(pathExists(journal()));
}

// A partial copy loses only what the move wrote into it: a file the user
// put there meanwhile stays, and the copy's folder with it.
TEST_F(KilledMoveTest, UndoRemovesOnlyWhatTheMoveCopied) {
    KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, dir_ + "/drive");
    killedMove(to(), kKilledInTheCopy);
    // Added after the crash, so it is not among the files the move wrote. It has to be told apart
    // from the copied ones and listed as left over.
    writeFileAtomic(to() + "/Mine.wav", "the user's own");
    const std::optional<Recovery> recovery = recoverLibraryMove(folders_);
    ASSERT_TRUE(recovery.has_value());
    EXPECT_FALSE(recovery->finished);
    EXPECT_EQ(recovery->leftOver, std::vector<std::string>{"Mine.wav"});
    EXPECT_EQ(readWholeFile(to() + "/Mine.wav"), "the user's own");
    EXPECT_FALSE(pathExists(to() + "/Kit"));
    EXPECT_FALSE(pathExists(to() + "/" + kMoveMarkerName));
    expectLibraryAt(folders_.content);
}

// Whatever line the journal's destination has, the folder sllink.txt names
// is the library and is never removed.
TEST_F(KilledMoveTest, TheNamedFolderIsNeverRemoved) {
    // Both rounds use one fixture: the first renames the library to Moved in the home folder, and
    // the second copies it from there to the drive.
    for (const bool crossFileSystem : {false, true}) {
        SCOPED_TRACE(crossFileSystem ? "copy" : "rename");
        std::string to = folders_.home + "/Moved";
        if (crossFileSystem) {
            KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, dir_ + "/drive");
            to = this->to();
        }
        killedMove(to, {"AfterCommit", crossFileSystem, false, MoveStage::committed, true});
        // The user tidies the line up, with a trailing "/".
        writeFileAtomic(folders_.systemLinkPath(), "\xEF\xBB\xBF" + to + "/\n");
        // The line now ends in "/" while the journal has the path without it. A plain comparison
        // of the two texts would take the named folder for some other one and could remove the
        // library.
        ASSERT_TRUE(recoverLibraryMove(folders_).has_value());
        expectLibraryAt(to);
        EXPECT_FALSE(pathExists(journal()));
        // Makes the new place the source of the second round.
        folders_.content = to;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, LibraryMoveCrashTest,
    ::testing::Values(CrashCase{"RenameBeforeCommit", false, false, MoveStage::journalWritten, false},
                      CrashCase{"RenameAfterCommit", false, false, MoveStage::committed, true},
                      CrashCase{"DuringCopy", true, true, MoveStage::journalWritten, false},
                      CrashCase{"CopyBeforeCommit", true, false, MoveStage::copied, false},
                      CrashCase{"CopyAfterCommit", true, false, MoveStage::committed, true}),
    [](const auto& param) { return std::string(param.param.name); });

// The moments from which the next watched system call is fatal: before the move begins, or at one
// of three points reported by its hooks. Choosing the moment and the kind of call picks out a
// single write step.
enum class KillAt { start, journalWritten, checkCopy, copied };

struct WriteStepCase {
    const char* name;
    bool crossFileSystem;
    bool destinationExists; // an empty folder given as the destination
    KillAt after;           // where the next call is watched from
    bool rename;            // the next rename, else the next fsync or sync
    bool inAWrite = true;   // the call is a step of writing a file whole
};

class LibraryMoveWriteStepTest : public CrossFileSystemMoveTest,
                                 public ::testing::WithParamInterface<WriteStepCase> {};

// Killed inside a write of the journal, of the copy's marker, of sllink.txt,
// or at the sync before the commit: the next start leaves no temporary
// file, and no folder the move made; the library stays where it was.
TEST_P(LibraryMoveWriteStepTest, TheNextStartLeavesNoTemporaryFileOrEmptyFolder) {
    const WriteStepCase& c = GetParam();
    std::string to = folders_.home + "/Moved";
    if (c.crossFileSystem) {
        KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, dir_ + "/drive");
        to = this->to();
    }
    // An empty folder that the user gave has to be there afterwards, still empty, whereas one made
    // by the move has to be gone. The two cases end in different checks below.
    if (c.destinationExists)
        makeDirs(to);
    const std::string from = folders_.content;
    const std::string link = linkText();
    const MovePlan plan = planLibraryMove(folders_, to);
    ASSERT_EQ(plan.sameFileSystem, !c.crossFileSystem);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::vector<long>& calls = c.rename ? renameCalls() : syncCalls();
        const auto dieAtNextCall = [](const std::vector<long>& watched) {
            // If the watch cannot be set, the child leaves with code 3 so that the test fails
            // instead of passing without a kill. The status printed is then 768, the code shifted
            // left by 8 bits.
            if (!signalAtNextCall(watched, SIGKILL))
                ::_exit(3);
        };
        MoveHooks hooks;
        hooks.stage = [&](MoveStage at) {
            if ((at == MoveStage::journalWritten && c.after == KillAt::journalWritten) ||
                (at == MoveStage::copied && c.after == KillAt::copied))
                dieAtNextCall(calls);
        };
        hooks.checkCopy = [&](const MovePlan&) {
            if (c.after == KillAt::checkCopy)
                dieAtNextCall(calls);
        };
        // Set directly before the move, so that the first call caught belongs to the move's own
        // first write and not to the preparations.
        if (c.after == KillAt::start)
            dieAtNextCall(calls);
        try {
            moveLibrary(folders_, plan, hooks);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not stopped: " << status;
    const auto temporaries = [](const std::string& folder) {
        std::vector<std::string> found;
        std::error_code ec;
        // With an error code passed in, a folder that does not exist gives an empty range and no
        // exception. The destination may well be missing when the kill came early.
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (isOwnTempName(entry.path().filename().string()))
                found.push_back(entry.path().string());
        return found;
    };
    if (c.inAWrite) {
        // A write puts the text in a temporary file first and renames it afterwards. Finding such
        // a file in either folder proves that the kill fell between these steps; the journal and
        // sllink.txt have theirs in the data folder, the marker in the destination.
        EXPECT_FALSE(temporaries(folders_.data).empty() && temporaries(to).empty())
            << "the kill was not inside a write";
    }

    // The returned value is not looked at, since a kill during the journal's own write can leave
    // no journal to act on. Temporary files must be cleared away in that case too.
    recoverLibraryMove(folders_);
    EXPECT_EQ(temporaries(folders_.data), std::vector<std::string>{});
    // No case here gets as far as the commit, so the link must have its old text to the byte, and
    // the library must be complete at the old place.
    EXPECT_EQ(linkText(), link);
    expectLibraryAt(from);
    EXPECT_FALSE(pathExists(journal()));
    if (c.destinationExists) {
        EXPECT_TRUE(std::filesystem::is_directory(to) && std::filesystem::is_empty(to))
            << "the given folder is not as it was";
    } else {
        EXPECT_FALSE(pathExists(to)) << "the folder the move made stays";
    }
}

// SyncBeforeTheCommit alone sets inAWrite to false: that sync covers the copied files and is no
// step of replacing a single file, so no temporary file is expected at the kill.
INSTANTIATE_TEST_SUITE_P(
    Steps, LibraryMoveWriteStepTest,
    ::testing::Values(WriteStepCase{"JournalRename", true, false, KillAt::start, true},
                      WriteStepCase{"JournalSync", true, false, KillAt::start, false},
                      WriteStepCase{"MarkerRename", true, false, KillAt::journalWritten, true},
                      WriteStepCase{"MarkerSync", true, false, KillAt::journalWritten, false},
                      WriteStepCase{"MarkerSyncInAGivenFolder", true, true, KillAt::journalWritten, false},
                      WriteStepCase{"SyncBeforeTheCommit", true, false, KillAt::checkCopy, false, false},
                      WriteStepCase{"CommitRename", true, false, KillAt::copied, true},
                      WriteStepCase{"CommitSync", true, false, KillAt::copied, false},
                      WriteStepCase{"RenameCommitRename", false, false, KillAt::journalWritten, true},
                      WriteStepCase{"RenameCommitSync", false, true, KillAt::journalWritten, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SystemLinkLine, HomeBecomesTilde) {
    EXPECT_EQ(systemLinkLine("/h/u/Sounds", "/h/u"), "~/Sounds");
    // The home folder itself becomes a bare "~", without a "/" after it.
    EXPECT_EQ(systemLinkLine("/h/u", "/h/u"), "~");
    // "/h/u" is also how "/h/user2" begins, so comparing the leading characters is not enough: the
    // match has to end at a "/" or at the end of the path.
    EXPECT_EQ(systemLinkLine("/h/user2/Sounds", "/h/u"), "/h/user2/Sounds");
    EXPECT_EQ(systemLinkLine("/Volumes/X", "/h/u"), "/Volumes/X");
}

} // namespace
} // namespace km::test
