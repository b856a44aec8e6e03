// The desktop opener gets the address as one argument; no shell reads it.
#include "local/file_io.h"
#include "platform/url_opener.h"
#include "testkit/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class UrlOpenerTest : public km::test::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // A stand-in opener that writes its argument count and arguments.
        km::writeFileAtomic(dir_ + "/xdg-open",
                            "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"" + dir_ +
                                "/args\"\n",
                            0755);
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "";
        ::setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        TempFolderTest::TearDown();
    }

    std::string oldPath_;
};

TEST_F(UrlOpenerTest, AddressIsOneArgumentThatNoShellReads) {
    const std::string address = "http://127.0.0.1:1/a b;touch " + dir_ + "/ran$(id -u)&x='1'";
    km::platform::makeUrlOpener()->open(address);
    EXPECT_EQ(km::readWholeFile(dir_ + "/args"), "1\n" + address + "\n");
    EXPECT_FALSE(km::pathExists(dir_ + "/ran0"));
    EXPECT_FALSE(km::pathExists(dir_ + "/ran"));
}

TEST_F(UrlOpenerTest, MissingOpenerIsIgnored) {
    // Only the stand-in's folder is searched, and it holds no opener.
    ::setenv("PATH", dir_.c_str(), 1);
    km::removeTree(dir_ + "/xdg-open");
    auto opener = km::platform::makeUrlOpener();
    EXPECT_NO_THROW(opener->open("http://127.0.0.1:1/"));
    // The same opener still works once one is there.
    km::writeFileAtomic(dir_ + "/xdg-open", "#!/bin/sh\necho \"$1\" > \"" + dir_ + "/args\"\n", 0755);
    EXPECT_NO_THROW(opener->open("http://127.0.0.1:1/b"));
    EXPECT_EQ(km::readWholeFile(dir_ + "/args"), "http://127.0.0.1:1/b\n");
}

} // namespace
