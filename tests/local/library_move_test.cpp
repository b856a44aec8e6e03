// Moving the sound library: the refusals, a rename on one file system, a
// copy to another (a tmpfs of the test's own), cancel, and crashes at every
// stage followed by the clean-up of the next run.
#include "local/file_io.h"
#include "local/library_move.h"
#include "local/side_files.h"
#include "local/system_link.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tmpfs_mount.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>

namespace km::test {
namespace {

// Builds a small library in a temporary home and offers the checks that the move tests share. The
// files differ in what a faulty copy would lose: size, depth, mode, time and a symbolic link.
class LibraryMoveTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        folders_ = Folders::forHome(dir_ + "/home", dir_ + "/home/Documents");
        makeDirs(folders_.data);
        // The link file starts with a UTF-8 mark and has a second line; a move must rewrite only
        // the first line and keep both of these.
        writeFileAtomic(folders_.systemLinkPath(), "\xEF\xBB\xBF~/Library Sounds\nsecond line\n");
        // The content path is taken from the link file instead of being built here, so the tests
        // start from what the program itself would read.
        folders_.content = readSystemLink(folders_);
        makeDirs(folders_.content + "/Kit/Deep");
        writeFileAtomic(folders_.content + "/Kit/Kick.wav", std::string(300000, 'k'));
        writeFileAtomic(folders_.content + "/Kit/Deep/Snare.wav", "snare");
        writeFileAtomic(folders_.content + "/kv3.ini", "[Sound]\n");
        ::chmod((folders_.content + "/Kit/Deep/Snare.wav").c_str(), 0640);
        // A time in the year 2001 cannot be mistaken for the time of copying, so a lost
        // modification time is noticed.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, (folders_.content + "/Kit/Kick.wav").c_str(), old, 0);
        ::symlink("Kit/Kick.wav", (folders_.content + "/Kick link").c_str());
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
        EXPECT_EQ(info.st_mode & 07777, 0640U);
        ASSERT_EQ(::stat((root + "/Kit/Kick.wav").c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
        // readlink adds no terminating zero. The zeroed buffer and the size less one guarantee it
        // for the string comparison.
        char target[64] = {};
        EXPECT_GT(::readlink((root + "/Kick link").c_str(), target, sizeof target - 1), 0);
        // The link has to arrive as a link with its relative target unchanged; that target keeps
        // working because the whole tree moves together.
        EXPECT_STREQ(target, "Kit/Kick.wav");
    }

    // After a completed move to `to`: the link's form, the old folder gone.
    void expectMovedTo(const std::string& to, const std::string& line) {
        EXPECT_EQ(linkText(), "\xEF\xBB\xBF" + line + "\nsecond line\n");
        EXPECT_EQ(readSystemLink(folders_), to);
        expectLibraryAt(to);
        // folders_ still holds the old content path after a move; only the link file names the new
        // one.
        EXPECT_FALSE(pathExists(folders_.content));
        EXPECT_FALSE(pathExists(journal()));
    }

    Folders folders_;
};

TEST_F(LibraryMoveTest, SameFileSystemIsOneRename) {
    const std::string to = folders_.home + "/Elsewhere/Sounds";
    // Only the parent is created: the destination may be missing, but the folder above it must
    // exist.
    makeDirs(folders_.home + "/Elsewhere");
    const MovePlan plan = planLibraryMove(folders_, to);
    EXPECT_TRUE(plan.sameFileSystem);
    struct stat before {};
    ::stat((folders_.content + "/Kit/Kick.wav").c_str(), &before);
    moveLibrary(folders_, plan, {});
    expectMovedTo(to, "~/Elsewhere/Sounds");
    struct stat after {};
    ::stat((to + "/Kit/Kick.wav").c_str(), &after);
    // A rename keeps the inode number, while a copy would create a new file with another one.
    EXPECT_EQ(after.st_ino, before.st_ino) << "renamed, not copied";
}

TEST_F(LibraryMoveTest, IntoAnEmptyFolderOutsideHomeKeepsTheFullPath) {
    const std::string to = dir_ + "/Empty";
    makeDirs(to);
    // The trailing slash must not reach the link file. The folder lies beside home, not in it, so
    // the line holds the full path and no tilde.
    moveLibrary(folders_, planLibraryMove(folders_, to + "/"), {});
    expectMovedTo(to, to);
}

TEST_F(LibraryMoveTest, RefusalsChangeNothing) {
    makeDirs(dir_ + "/Full");
    writeFileAtomic(dir_ + "/Full/x", "x");
    writeFileAtomic(dir_ + "/AFile", "x");
    // Each case names a fragment of the message, so the test pins the reason for the refusal and
    // not the full wording. Both directions of nesting are covered: a destination inside the
    // library, and the library inside the destination.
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
            // The refusals come from planning, before moveLibrary is called, which is why nothing
            // can have changed afterwards.
            planLibraryMove(folders_, c.destination);
            ADD_FAILURE() << c.destination << " was not refused";
        } catch (const MoveRefused& refused) {
            EXPECT_NE(std::string(refused.what()).find(c.says), std::string::npos) << refused.what();
        }
    }
    EXPECT_EQ(linkText(), link);
    EXPECT_EQ(readWholeFile(dir_ + "/Full/x"), "x");
    expectLibraryAt(folders_.content);
}

TEST_F(LibraryMoveTest, MissingLibraryIsRefused) {
    folders_.content = dir_ + "/gone";
    EXPECT_THROW(planLibraryMove(folders_, dir_ + "/To"), MoveRefused);
}

// Adds a mount point for a second file system. The tests mount it themselves, since they need
// different sizes and the rename cases need none.
class CrossFileSystemMoveTest : public LibraryMoveTest {
protected:
    void SetUp() override {
        LibraryMoveTest::SetUp();
        makeDirs(dir_ + "/drive");
    }
    std::string to() const { return dir_ + "/drive/Sounds"; }
    TmpfsMount drive_;
};

TEST_F(CrossFileSystemMoveTest, CopiesKeepingModesAndTimes) {
    KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, dir_ + "/drive");
    const MovePlan plan = planLibraryMove(folders_, to());
    EXPECT_FALSE(plan.sameFileSystem);
    // Progress must grow strictly and end at the planned total. The three regular files hold
    // 300000 + 5 + 8 = 300013 bytes.
    std::uint64_t lastBytes = 0;
    bool checked = false;
    MoveHooks hooks;
    hooks.copy.progress = [&](const CopyProgress& p) {
        EXPECT_GT(p.bytes, lastBytes);
        EXPECT_EQ(p.total, plan.contents.fileBytes);
        lastBytes = p.bytes;
    };
    hooks.checkCopy = [&](const MovePlan&) {
        // checkCopy runs between copying and committing; the flag proves that it was called at
        // all.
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
    // 256 KiB are 262144 bytes, fewer than the 300000 of Kick.wav alone.
    KM_MOUNT_TMPFS_OR_SKIP(drive_, 256 << 10, dir_ + "/drive");
    try {
        planLibraryMove(folders_, to());
        ADD_FAILURE() << "not refused";
    } catch (const MoveRefused& refused) {
        EXPECT_NE(std::string(refused.what()).find("Not enough disk space"), std::string::npos)
            << refused.what();
    }
    // Planning must not leave an empty destination folder behind.
    EXPECT_FALSE(pathExists(to()));
}

TEST_F(CrossFileSystemMoveTest, CancelRemovesThePartialCopy) {
    KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, dir_ + "/drive");
    makeDirs(to()); // an empty folder given as the destination stays, empty
    const std::string link = linkText();
    bool cancel = false;
    MoveHooks hooks;
    // The first progress report asks for the cancel, so it falls after some bytes were copied and
    // does not depend on timing.
    hooks.copy.progress = [&](const CopyProgress&) { cancel = true; };
    hooks.copy.cancelled = [&] { return cancel; };
    EXPECT_THROW(moveLibrary(folders_, planLibraryMove(folders_, to()), hooks), CopyCancelled);
    // Shows that copying had begun; a cancel before the first byte would leave no partial copy to
    // remove.
    EXPECT_TRUE(cancel);
    EXPECT_EQ(linkText(), link);
    EXPECT_TRUE(dirExists(to()));
    EXPECT_TRUE(std::filesystem::is_empty(to()));
    EXPECT_FALSE(pathExists(journal()));
    expectLibraryAt(folders_.content);
}

// A move killed (SIGKILL) at a stage, in a child process; then the next
// run's clean-up.
struct CrashCase {
    const char* name;
    bool crossFileSystem;
    // When this is set, the kill comes with the first progress report and the stage field is not
    // used.
    bool duringCopy; // else at `stage`
    MoveStage stage;
    bool committed; // sllink.txt names the destination afterwards
};

class LibraryMoveCrashTest : public CrossFileSystemMoveTest, public ::testing::WithParamInterface<CrashCase> {
protected:
    void killedMove(const std::string& to) {
        // The plan is made in the parent, so a refusal or a wrong kind of move fails the test
        // there and not unseen in the child.
        const MovePlan plan = planLibraryMove(folders_, to);
        ASSERT_EQ(plan.sameFileSystem, !GetParam().crossFileSystem);
        // A child is needed because SIGKILL ends a process without running destructors or catch
        // blocks, as a real crash does. The parent then examines the files that were left.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            MoveHooks hooks;
            if (GetParam().duringCopy)
                hooks.copy.progress = [](const CopyProgress&) { ::raise(SIGKILL); };
            else
                hooks.stage = [](MoveStage at) {
                    if (at == GetParam().stage)
                        ::raise(SIGKILL);
                };
            // No exception may leave this block, or the child would go on through the test
            // framework as a second test run. A move that ends or throws reaches _exit(0) instead,
            // and the parent reports that it was not killed.
            try {
                moveLibrary(folders_, plan, hooks);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Only a death by SIGKILL counts; a normal exit means the chosen point was never reached
        // and the case tested nothing.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the move was not stopped";
    }
};

// The commit is the moment the link file changes. Killed before it, the old library counts and the
// clean-up removes what was copied; killed after it, the new one counts and the clean-up finishes
// by removing the old folder.
TEST_P(LibraryMoveCrashTest, LinkNamesACompleteLibraryAndTheNextRunCleansUp) {
    const CrashCase& c = GetParam();
    std::string to = folders_.home + "/Moved";
    if (c.crossFileSystem) {
        KM_MOUNT_TMPFS_OR_SKIP(drive_, 64 << 20, dir_ + "/drive");
        // The local variable hides the member function of the same name, hence this->.
        to = this->to();
    }
    const std::string from = folders_.content;
    killedMove(to);
    // Before any clean-up, whichever folder sllink.txt names is complete.
    const std::string named = readSystemLink(folders_);
    EXPECT_EQ(named, c.committed ? to : from);
    expectLibraryAt(named);
    // The journal has to be on disk at every tested stage, for it is what tells the next run that
    // a move was interrupted.
    ASSERT_TRUE(fileExists(journal()));

    const std::optional<Recovery> recovery = recoverLibraryMove(folders_);
    ASSERT_TRUE(recovery.has_value());
    // finished is true when the move was completed and false when it was undone.
    EXPECT_EQ(recovery->finished, c.committed);
    EXPECT_FALSE(pathExists(journal()));
    if (c.committed) {
        expectMovedTo(to, c.crossFileSystem ? to : "~/Moved");
    } else {
        expectLibraryAt(from);
        // The destination did not exist before, so undoing removes the folder itself and not just
        // its contents.
        EXPECT_FALSE(pathExists(to));
    }
    // Recovery removes the journal, so a second call finds nothing to do.
    EXPECT_FALSE(recoverLibraryMove(folders_).has_value());
}

// The two rename cases stay within home and need no mount. The names become part of the test
// names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Stages, LibraryMoveCrashTest,
    ::testing::Values(CrashCase{"RenameBeforeCommit", false, false, MoveStage::journalWritten, false},
                      CrashCase{"RenameAfterCommit", false, false, MoveStage::committed, true},
                      CrashCase{"DuringCopy", true, true, MoveStage::journalWritten, false},
                      CrashCase{"CopyBeforeCommit", true, false, MoveStage::copied, false},
                      CrashCase{"CopyAfterCommit", true, false, MoveStage::committed, true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SystemLinkLine, HomeBecomesTilde) {
    EXPECT_EQ(systemLinkLine("/h/u/Sounds", "/h/u"), "~/Sounds");
    EXPECT_EQ(systemLinkLine("/h/u", "/h/u"), "~");
    // "/h/user2" begins with the same characters as "/h/u" but is another folder. Home must match
    // whole path parts; a bare prefix test would wrongly shorten this path.
    EXPECT_EQ(systemLinkLine("/h/user2/Sounds", "/h/u"), "/h/user2/Sounds");
    EXPECT_EQ(systemLinkLine("/Volumes/X", "/h/u"), "/Volumes/X");
}

} // namespace
} // namespace km::test
