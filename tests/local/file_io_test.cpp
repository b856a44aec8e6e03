#include "local/file_io.h"
#include "non_regular_files.h"
#include "testkit/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace km {
namespace {

class FileIoTest : public test::TempFolderTest {
protected:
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

TEST_F(FileIoTest, AtomicWriteReplacesASymbolicLinkInsteadOfFollowingIt) {
    const std::string outside = dir_ + "/outside.txt";
    const std::string link = dir_ + "/link.txt";
    writeFileAtomic(outside, "untouched");
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);

    writeFileAtomic(link, "new");

    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readWholeFile(link), "new");
    EXPECT_EQ(readWholeFile(outside), "untouched");
}

TEST_F(FileIoTest, AtomicWriteTakesEveryNameTheFileSystemAccepts) {
    // The temporary name must not grow with the target's name.
    for (const std::size_t length : {std::size_t{234}, std::size_t{235}, std::size_t{255}}) {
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
    EXPECT_THROW(writeFileAtomic(missing, "x"), FileError);
    EXPECT_THROW(readWholeFile(dir_), FileError); // a folder is not a file
}

TEST_F(FileIoTest, ExistenceTestsAndFolderCreation) {
    const std::string deep = dir_ + "/a/b/c";
    EXPECT_FALSE(dirExists(deep));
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
    ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    struct Row {
        const char* name;
        bool exists, folderNoFollow, fileNoFollow, link, file, folder;
    };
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
