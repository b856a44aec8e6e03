/*
 * Checks the file helpers against a real temporary folder: whole-file reads, atomic replacement,
 * the clean-up of leftover temporaries, and the tests for what a path is. A writer gathers bytes
 * in a temporary file in the target's folder, or in a file without a name, and commit() or
 * commitIfFree() puts it at the target; destroyed before that, it leaves nothing. The tests watch
 * this from outside by counting folder entries, reading the target back and comparing lstat
 * results.
 */
#include "local/file_io.h"
#include "non_regular_files.h"
#include "testkit/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace km {
namespace {

class FileIoTest : public test::TempFolderTest {
protected:
    // Tells a test whether to expect a file with no directory entry. The O_TMPFILE open fails
    // where the file system lacks such files; where it succeeds, the probe file vanishes at close.
    // /proc/self/fd is checked as well, because linking an open file by its path there is a way to
    // name it without extra privileges.
    static bool hasNamelessFiles(const std::string& folder) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
        return ::access("/proc/self/fd", X_OK) == 0;
    }
    // Counts every entry but . and .., links and hidden names included, so a stray temporary shows
    // up. A folder that cannot be opened counts as 0, the same as an empty one.
    int entriesIn(const std::string& folder) const {
        int n = 0;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                n += name != "." && name != "..";
            }
            ::closedir(d);
        }
        return n;
    }
};

TEST_F(FileIoTest, AtomicWriteReplacesContentsAndLeavesNoTemporaryFile) {
    const std::string path = dir_ + "/a.dat";
    writeFileAtomic(path, "first, longer contents");
    // Shorter than the first text, so a tail left over from it would show, and with a zero byte
    // inside, so the explicit length 7 matters: a plain literal would stop at "se".
    writeFileAtomic(path, std::string("se\0cond", 7));
    EXPECT_EQ(readWholeFile(path), std::string("se\0cond", 7));
    EXPECT_EQ(entriesIn(dir_), 1);
}

// What a write leaves when the process dies before its rename goes; names
// that only look alike, links and folders stay, and so does everything below.
TEST_F(FileIoTest, LeftoverTemporariesAreRemovedByTheirExactNameOnly) {
    struct Case {
        const char* name;
        bool removed;
    };
    // The name that counts is .km, exactly 12 lower-case hex digits and .tmp. The false rows
    // include upper case, 11 or 13 digits, a missing dot, text before or after, and a character
    // that is no hex digit.
    const Case cases[] = {
        {".km0123456789ab.tmp", true},   {".kmffffffffffff.tmp", true},
        {".km0123456789AB.tmp", false},  {".km0123456789a.tmp", false},
        {".km0123456789abc.tmp", false}, {"km0123456789ab.tmp", false},
        {".km0123456789ab.tmpx", false}, {"x.km0123456789ab.tmp", false},
        {".km01234567-9ab.tmp", false},  {"notes.tmp", false},
    };
    for (const Case& c : cases)
        writeFileAtomic(dir_ + "/" + c.name, "bytes");
    const std::string outside = dir_ + "/outside.txt";
    writeFileAtomic(outside, "the user's");
    const std::string link = dir_ + "/Links/.km000000000001.tmp";
    ASSERT_TRUE(makeDirs(dir_ + "/Links"));
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    ASSERT_TRUE(makeDirs(dir_ + "/.km000000000002.tmp"));
    ASSERT_TRUE(makeDirs(dir_ + "/Below"));
    writeFileAtomic(dir_ + "/Below/.km000000000003.tmp", "bytes");

    // Only the two true rows are counted: the folder with a matching name is kept, and what lies
    // in Links and Below is not reached because subfolders are not entered.
    EXPECT_EQ(removeOwnTempFiles(dir_), 2u);
    EXPECT_EQ(removeOwnTempFiles(dir_ + "/Links"), 0u);
    for (const Case& c : cases) {
        EXPECT_EQ(pathExists(dir_ + "/" + c.name), !c.removed) << c.name;
        EXPECT_EQ(isOwnTempName(c.name), c.removed) << c.name;
    }
    EXPECT_TRUE(pathExists(link));
    EXPECT_EQ(readWholeFile(outside), "the user's");
    EXPECT_TRUE(dirExists(dir_ + "/.km000000000002.tmp"));
    EXPECT_TRUE(pathExists(dir_ + "/Below/.km000000000003.tmp"));
    EXPECT_EQ(removeOwnTempFiles(dir_ + "/no such folder"), 0u); // nothing to do, nothing thrown
}

TEST_F(FileIoTest, PieceWriterShowsTheFileOnlyOnCommit) {
    const std::string path = dir_ + "/piece.dat";
    writeFileAtomic(path, "old");
    {
        AtomicFileWriter file(path);
        file.write("new ");
        file.write("contents");
        EXPECT_EQ(readWholeFile(path), "old");
        EXPECT_TRUE(fileExists(file.tempPath()));
        file.commit();
    }
    EXPECT_EQ(readWholeFile(path), "new contents");
    EXPECT_EQ(entriesIn(dir_), 1);

    // Abandoned half way: the target keeps its bytes and no temporary file stays.
    {
        AtomicFileWriter file(path);
        file.write("half");
    }
    EXPECT_EQ(readWholeFile(path), "new contents");
    EXPECT_EQ(entriesIn(dir_), 1);
}

// A file put in place only where nothing stands: with a temporary name or
// without one, whatever stands in the way (a file, a link, a link to
// nothing, a folder) is left as it is, the file waits under its temporary
// name, and commit() can still put it there.
TEST_F(FileIoTest, CommitIfFreeReplacesNothing) {
    enum class Standing { nothing, file, link, danglingLink, folder };
    struct Case {
        const char* name;
        Standing standing;
    };
    const Case cases[] = {{"nothing", Standing::nothing},
                          {"a file", Standing::file},
                          {"a link to a file", Standing::link},
                          {"a link to nothing", Standing::danglingLink},
                          {"a folder", Standing::folder}};
    const std::string outside = dir_ + "/outside.txt";
    for (const AtomicFileWriter::Unnamed unnamed :
         {AtomicFileWriter::Unnamed::no, AtomicFileWriter::Unnamed::first}) {
        for (const Case& c : cases) {
            const std::string where =
                std::string(c.name) + (unnamed == AtomicFileWriter::Unnamed::first ? ", unnamed first" : "");
            const std::string folder = dir_ + "/f";
            // Each case starts from an empty folder, since the entry counts below are absolute.
            // The result is ignored because removeTree returns false when there was nothing to
            // remove.
            removeTree(folder);
            ASSERT_TRUE(makeDirs(folder));
            writeFileAtomic(outside, "the user's");
            const std::string path = folder + "/target.wav";
            switch (c.standing) {
            case Standing::nothing:
                break;
            case Standing::file:
                writeFileAtomic(path, "the user's own");
                break;
            case Standing::link:
                ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
                break;
            case Standing::danglingLink:
                ASSERT_EQ(::symlink((dir_ + "/gone").c_str(), path.c_str()), 0);
                break;
            case Standing::folder:
                ASSERT_TRUE(makeDirs(path));
                break;
            }
            struct stat before {};
            const bool stood = ::lstat(path.c_str(), &before) == 0;
            {
                AtomicFileWriter file(path, 0666, unnamed);
                file.write("new bytes");
                // Where the file system has files without a name, none is made.
                const bool nameless = unnamed == AtomicFileWriter::Unnamed::first && hasNamelessFiles(folder);
                // One entry for what stands in the way, one for the temporary file unless it has
                // no name yet: a file in the way gives 2 with a named temporary and 1 with a
                // nameless one.
                EXPECT_EQ(entriesIn(folder), (stood ? 1 : 0) + (nameless ? 0 : 1)) << where;
                // On success this returns the identity of the placed file, checked below against
                // lstat; an empty result means the target was taken and the writer still holds its
                // file.
                const std::optional<FileId> placed = file.commitIfFree();
                EXPECT_EQ(placed.has_value(), c.standing == Standing::nothing) << where;
                struct stat now {};
                ASSERT_EQ(::lstat(path.c_str(), &now), 0) << where;
                if (placed) {
                    EXPECT_EQ(readWholeFile(path), "new bytes") << where;
                    EXPECT_EQ(placed->device, now.st_dev) << where;
                    EXPECT_EQ(placed->inode, now.st_ino) << where;
                    EXPECT_EQ(entriesIn(folder), 1) << where;
                    continue;
                }
                // Left as it stood, and the new file waits beside it under its temporary name.
                ASSERT_TRUE(stood) << where;
                EXPECT_EQ(now.st_ino, before.st_ino) << where;
                EXPECT_EQ(now.st_mode, before.st_mode) << where;
                EXPECT_EQ(readWholeFile(outside), "the user's") << where;
                EXPECT_TRUE(isRegularFileNoFollow(file.tempPath())) << where;
                EXPECT_EQ(readWholeFile(file.tempPath()), "new bytes") << where;
                // A rename cannot put a file over a folder, so commit() is not tried in this case.
                if (c.standing == Standing::folder)
                    continue; // the writer's end takes its temporary file away
                // Unlike commitIfFree(), this replaces the file or link in the way. A link is
                // itself replaced, so outside.txt keeps its text.
                file.commit();
            }
            EXPECT_TRUE(isRegularFileNoFollow(path)) << where;
            EXPECT_EQ(readWholeFile(path), "new bytes") << where;
            EXPECT_EQ(readWholeFile(outside), "the user's") << where;
            EXPECT_EQ(entriesIn(folder), 1) << where;
        }
        // The last case is the folder, left by continue: the writer is gone by now and its
        // temporary file with it, so the one entry is the folder itself.
        EXPECT_EQ(entriesIn(dir_ + "/f"), 1);
    }
}

// Without a name until it is put in place: abandoned, nothing stays; closed,
// it waits under a temporary name like any other.
TEST_F(FileIoTest, AFileWithoutANameLeavesNothingWhenAbandoned) {
    const std::string path = dir_ + "/piece.dat";
    {
        AtomicFileWriter file(path, 0666, AtomicFileWriter::Unnamed::first);
        file.write("half");
    }
    EXPECT_EQ(entriesIn(dir_), 0);
    {
        AtomicFileWriter file(path, 0666, AtomicFileWriter::Unnamed::first);
        file.write("whole");
        file.close();
        file.close(); // a second close does nothing
        // isOwnTempName takes a bare name, so the folder and its slash are cut off. A match means
        // removeOwnTempFiles would know this file as a leftover.
        EXPECT_TRUE(isOwnTempName(file.tempPath().substr(dir_.size() + 1)));
        EXPECT_EQ(readWholeFile(file.tempPath()), "whole");
        EXPECT_FALSE(pathExists(path));
        file.commit();
    }
    EXPECT_EQ(readWholeFile(path), "whole");
    EXPECT_EQ(entriesIn(dir_), 1);
    {
        AtomicFileWriter file(path, 0666, AtomicFileWriter::Unnamed::first);
        file.write("abandoned after close");
        // After close the file has a name on disk, so the destructor has to remove it; the
        // nameless file abandoned above had no entry to remove.
        file.close();
    }
    EXPECT_EQ(readWholeFile(path), "whole");
    EXPECT_EQ(entriesIn(dir_), 1);
}

TEST_F(FileIoTest, AtomicWriteReplacesASymbolicLinkInsteadOfFollowingIt) {
    const std::string outside = dir_ + "/outside.txt";
    const std::string link = dir_ + "/link.txt";
    writeFileAtomic(outside, "untouched");
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);

    writeFileAtomic(link, "new");

    struct stat st {};
    // lstat looks at the entry itself; stat would also report a regular file if the link were
    // still there.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readWholeFile(link), "new");
    EXPECT_EQ(readWholeFile(outside), "untouched");
}

TEST_F(FileIoTest, AtomicWriteTakesEveryNameTheFileSystemAccepts) {
    // The temporary name must not grow with the target's name.
    for (const std::size_t length : {std::size_t{234}, std::size_t{235}, std::size_t{255}}) {
        // The length includes the 4 characters of .wav, so 255 means 251 times n plus the ending.
        // Temporary names have 19 characters (3 + 12 + 4) whatever the target is called, so they
        // fit even beside the longest target.
        const std::string path = dir_ + "/" + std::string(length - 4, 'n') + ".wav";
        writeFileAtomic(path, "contents");
        EXPECT_EQ(readWholeFile(path), "contents") << length;
        writeFileAtomic(path, "replaced");
        EXPECT_EQ(readWholeFile(path), "replaced") << length;
        EXPECT_EQ(entriesIn(dir_), 1) << length;
        ::unlink(path.c_str());
    }
    // One byte more than a name may hold fails, naming the path, and leaves nothing.
    const std::string tooLong = dir_ + "/" + std::string(256, 'n');
    try {
        writeFileAtomic(tooLong, "x");
        FAIL() << "wrote a 256-byte name";
    } catch (const FileError& e) {
        // The message names the target the caller asked for, not the temporary file.
        EXPECT_EQ(std::string(e.what()), "Cannot write file \"" + tooLong + "\". File name too long");
    }
    EXPECT_EQ(entriesIn(dir_), 0);
}

TEST_F(FileIoTest, OnlyARegularFileIsRead) {
    test::expectOnlyRegularFilesOpen(dir_, "data", [](const std::string& path) { readWholeFile(path); });
    // A link to a regular file is read through.
    writeFileAtomic(dir_ + "/real", "data");
    ASSERT_EQ(::symlink((dir_ + "/real").c_str(), (dir_ + "/link").c_str()), 0);
    EXPECT_EQ(readWholeFile(dir_ + "/link"), "data");
}

TEST_F(FileIoTest, ErrorsNameThePathAndTheReason) {
    const std::string missing = dir_ + "/nope/x.txt";
    try {
        readWholeFile(missing);
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.path(), missing);
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + missing + "\". No such file or directory");
    }
    // The parent folder is missing and an atomic write does not create it, so callers need
    // makeDirs first.
    EXPECT_THROW(writeFileAtomic(missing, "x"), FileError);
    EXPECT_THROW(readWholeFile(dir_), FileError); // a folder is not a file
}

TEST_F(FileIoTest, ExistenceTestsAndFolderCreation) {
    const std::string deep = dir_ + "/a/b/c";
    EXPECT_FALSE(dirExists(deep));
    // The result tells whether the folder exists afterwards, not whether it was created: this call
    // and the next both return true, and the one blocked by the file f below returns false.
    EXPECT_TRUE(makeDirs(deep));
    EXPECT_TRUE(makeDirs(deep)); // already there
    EXPECT_TRUE(dirExists(deep));
    EXPECT_FALSE(fileExists(deep));
    writeFileAtomic(deep + "/f", "x");
    EXPECT_TRUE(fileExists(deep + "/f"));
    EXPECT_FALSE(makeDirs(deep + "/f/g")); // a file stands in the way
    EXPECT_TRUE(removeTree(dir_ + "/a"));
    EXPECT_FALSE(pathExists(dir_ + "/a"));
    EXPECT_FALSE(removeTree(dir_ + "/a"));
}

// Each check against each kind of path: the NoFollow checks see a link as a
// link, fileExists and dirExists see what it leads to.
TEST_F(FileIoTest, ChecksSayWhetherTheyFollowLinks) {
    ASSERT_TRUE(makeDirs(dir_ + "/folder"));
    writeFileAtomic(dir_ + "/file", "x");
    ASSERT_EQ(::symlink((dir_ + "/folder").c_str(), (dir_ + "/to-folder").c_str()), 0);
    ASSERT_EQ(::symlink((dir_ + "/file").c_str(), (dir_ + "/to-file").c_str()), 0);
    ASSERT_EQ(::symlink((dir_ + "/none").c_str(), (dir_ + "/dangling").c_str()), 0);
    // Opening a FIFO for reading blocks until a writer comes, so a check that simply opened the
    // path would hang here.
    ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    struct Row {
        const char* name;
        bool exists, folderNoFollow, fileNoFollow, link, file, folder;
    };
    // The columns follow the fields of Row. For to-folder, exists, link and folder are true while
    // folderNoFollow is false, since the entry is a link that leads to a folder. For dangling,
    // only exists and link are true, so pathExists must look at the link and not at its target.
    const Row rows[] = {
        {"folder", true, true, false, false, false, true},
        {"file", true, false, true, false, true, false},
        {"to-folder", true, false, false, true, false, true},
        {"to-file", true, false, false, true, true, false},
        {"dangling", true, false, false, true, false, false},
        {"fifo", true, false, false, false, false, false},
        {"none", false, false, false, false, false, false},
    };
    for (const Row& row : rows) {
        const std::string path = dir_ + "/" + row.name;
        EXPECT_EQ(pathExists(path), row.exists) << row.name;
        EXPECT_EQ(isFolderNoFollow(path), row.folderNoFollow) << row.name;
        EXPECT_EQ(isRegularFileNoFollow(path), row.fileNoFollow) << row.name;
        EXPECT_EQ(isLinkNoFollow(path), row.link) << row.name;
        EXPECT_EQ(fileExists(path), row.file) << row.name;
        EXPECT_EQ(dirExists(path), row.folder) << row.name;
    }
}

} // namespace
} // namespace km
