// The home's own folders: the fixed names, and the XDG user folders that
// user-dirs.dirs names, as the desktop writes that file.
#include "local/well_known_folders.h"

#include "local/file_io.h"
#include "testkit/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace km::test {
namespace {

using ::testing::ElementsAre;

TEST(WellKnownFolders, FixedNamesAndTheUsersXdgFolders) {
    const TempDir config("km-user-dirs");
    // These names come back in this order whether or not the folders exist under /home/u.
    const std::vector<std::string> fixed = {
        "/home/u/Documents", "/home/u/Desktop", "/home/u/Downloads", "/home/u/Music",  "/home/u/Movies",
        "/home/u/Pictures",  "/home/u/Library", "/home/u/Videos",    "/home/u/Public", "/home/u/Templates"};
    EXPECT_EQ(wellKnownFolders("/home/u", config.path()), fixed) << "no user-dirs.dirs";

    // Two of these lines give a folder: Bureau, and /data/music without its closing slash.
    // "$HOME/" and "$HOME" are the home itself, "relative" is no quoted absolute path, the next
    // line lacks its closing quote, and OTHER is no XDG name.
    writeFileAtomic(config.sub("user-dirs.dirs"), "# written by xdg-user-dirs-update\n"
                                                  "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                                                  "XDG_MUSIC_DIR=\"/data/music/\"\n"
                                                  "XDG_PUBLICSHARE_DIR=\"$HOME/\"\n"
                                                  "XDG_TEMPLATES_DIR=\"$HOME\"\n"
                                                  "XDG_VIDEOS_DIR=relative\n"
                                                  "XDG_BROKEN_DIR=\"$HOME/no end\n"
                                                  "OTHER=\"$HOME/x\"\n");
    const std::vector<std::string> folders = wellKnownFolders("/home/u", config.path());
    // The user's folders are added after the fixed ones and replace none: /home/u/Music stays
    // beside /data/music.
    ASSERT_EQ(folders.size(), fixed.size() + 2);
    EXPECT_EQ(std::vector<std::string>(folders.begin(), folders.begin() + fixed.size()), fixed);
    EXPECT_THAT(std::vector<std::string>(folders.begin() + fixed.size(), folders.end()),
                ElementsAre("/home/u/Bureau", "/data/music"));
    // Without a home the list is empty, even though the file names the absolute /data/music.
    EXPECT_TRUE(wellKnownFolders("", config.path()).empty());
}

} // namespace
} // namespace km::test
