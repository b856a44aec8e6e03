#include "local/disk_space.h"
#include "local/file_io.h"
#include "temp_folder.h"
#include "tests/support/small_file_system.h"

#include <gtest/gtest.h>

#include <string>

namespace km {
namespace {

using DiskSpaceTest = test::TempFolderTest;

TEST_F(DiskSpaceTest, ReserveIsOnePercentOfTheFileSystemUpTo256MB) {
    struct Case {
        const char* size;
        std::int64_t bytes;
        std::int64_t reserve;
    };
    for (const Case& c :
         {Case{"1m", 1 << 20, (1 << 20) / 100}, Case{"64g", std::int64_t{64} << 30, 256000000}}) {
        SCOPED_TRACE(c.size);
        const std::string folder = dir_ + "/" + c.size;
        ASSERT_TRUE(makeDirs(folder));
        test::SmallFileSystem fs(folder, c.size);
        if (!fs.mounted())
            GTEST_SKIP() << fs.refusal();
        EXPECT_EQ(diskReserve(folder), c.reserve);
        EXPECT_EQ(freeBytes(folder), c.bytes); // an empty tmpfs
    }
}

TEST_F(DiskSpaceTest, FreeBytesFallByWhatIsWritten) {
    test::SmallFileSystem fs(dir_, "1m");
    if (!fs.mounted())
        GTEST_SKIP() << fs.refusal();
    const std::int64_t before = freeBytes(dir_);
    writeFileAtomic(dir_ + "/data.bin", std::string(200 * 1024, 'x'));
    EXPECT_EQ(freeBytes(dir_), before - 200 * 1024);
}

TEST(DiskSpaceErrorTest, AMissingFolderIsAnErrorNamingIt) {
    const std::string missing = "/nonexistent-km-folder/staging";
    for (auto ask : {&freeBytes, &diskReserve}) {
        try {
            ask(missing);
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_EQ(e.path(), missing);
        }
    }
}

} // namespace
} // namespace km
