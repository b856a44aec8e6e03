// The privileged side of the AAX removal, run through the runner double as
// the real runner would start it: it takes only paths in an AAX bundle of
// the folder it is given, follows no link, and removes a folder only when
// it is empty.
#include "install/aax_copy.h"

#include "install_fixture.h"
#include "local/file_io.h"
#include "platform/aax_remover.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace km::test {
namespace {

namespace fs = std::filesystem;

class AaxRemoverTest : public InstallTest {
protected:
    std::string bundle() const { return folders_.aaxSystem + "/Korvane.aaxplugin"; }
    std::string outside() const { return root_ + "/outside"; }
    void plant(const std::string& path, const std::string& contents = "x") {
        ASSERT_TRUE(makeDirs(fs::path(path).parent_path().string()));
        writeFileAtomic(path, contents);
    }
    bool run(const std::vector<std::string>& files, const std::vector<std::string>& folders) {
        std::string said;
        const bool ok = runner_.runAsAdminCapturing(
            {platform::aaxRemoverCommand(folders_.aaxSystem, files, folders)}, said);
        said_ = said;
        return ok;
    }
    std::string said_;
};

TEST_F(AaxRemoverTest, RemovesListedFilesThenTheFoldersThatAreEmpty) {
    plant(bundle() + "/Contents/MacOS/Korvane");
    plant(bundle() + "/Contents/Info.plist");
    plant(bundle() + "/Contents/Resources/mypreset.txt", "the user's");
    plant(bundle() + "/Contents/Resources/Factory.preset");
    EXPECT_TRUE(run(
        {bundle() + "/Contents/MacOS/Korvane", bundle() + "/Contents/Info.plist",
         bundle() + "/Contents/Resources/Factory.preset", bundle() + "/Contents/Gone already"},
        {bundle() + "/Contents/MacOS", bundle() + "/Contents/Resources", bundle() + "/Contents", bundle()}))
        << said_;
    // A folder that still holds a file of the user's stays, and so do its parents.
    EXPECT_FALSE(pathExists(bundle() + "/Contents/MacOS"));
    EXPECT_FALSE(pathExists(bundle() + "/Contents/Info.plist"));
    EXPECT_FALSE(pathExists(bundle() + "/Contents/Resources/Factory.preset"));
    EXPECT_EQ(readWholeFile(bundle() + "/Contents/Resources/mypreset.txt"), "the user's");
    EXPECT_EQ(said_, "");
}

// Arguments of any other form are refused whole: not even the valid paths
// beside them go.
TEST_F(AaxRemoverTest, RefusesEveryPathOutsideTheBundlesOfTheFolder) {
    plant(outside() + "/secret.txt");
    plant(folders_.aaxSystem + "/Other Vendor.aaxplugin.txt");
    plant(folders_.aaxSystem + "/loose file");
    plant(bundle() + "/Contents/MacOS/Korvane");
    const std::string valid = bundle() + "/Contents/MacOS/Korvane";
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"an absolute path elsewhere", {outside() + "/secret.txt"}, {}},
        {"a way up with ..", {bundle() + "/../../outside/secret.txt"}, {}},
        {"a . component", {bundle() + "/./Contents/MacOS/Korvane"}, {}},
        {"an empty component", {folders_.aaxSystem + "//Korvane.aaxplugin/Contents/MacOS/Korvane"}, {}},
        {"a relative path", {"Korvane.aaxplugin/Contents/MacOS/Korvane"}, {}},
        {"a file of the folder outside a bundle", {folders_.aaxSystem + "/loose file"}, {}},
        {"a bundle removed as a file", {bundle()}, {}},
        {"a name that only starts like a bundle", {folders_.aaxSystem + "/Other Vendor.aaxplugin.txt"}, {}},
        {"the folder itself", {}, {folders_.aaxSystem}},
        {"a folder of another folder", {}, {root_}},
        {"the folder's parent", {}, {folders_.aaxSystem + "/.."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> files = c.files;
        files.push_back(valid);
        EXPECT_FALSE(run(files, c.folders));
        EXPECT_NE(said_.find("km-aax-remove: "), std::string::npos) << said_;
        EXPECT_TRUE(fileExists(valid));
        EXPECT_TRUE(fileExists(outside() + "/secret.txt"));
        EXPECT_TRUE(fileExists(folders_.aaxSystem + "/loose file"));
        EXPECT_TRUE(dirExists(folders_.aaxSystem));
    }
    // A folder argument that is not plain is refused before anything is read.
    runner_.runAsAdmin(
        {{platform::aaxRemoverProgram(), folders_.aaxSystem + "/", "--files", valid, "--folders"}});
    EXPECT_TRUE(fileExists(valid));
}

// A link planted in the bundle (or in its place) is never followed: what it
// leads to stays, the link stays, and the run says it refused.
TEST_F(AaxRemoverTest, FollowsNoLink) {
    plant(outside() + "/Contents/MacOS/Korvane", "outside");
    plant(outside() + "/target.txt", "outside");
    struct Case {
        const char* name;
        std::string link; // made below the AAX folder, leading outside
        std::string target;
        std::vector<std::string> files;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"a linked folder on the way",
         bundle() + "/Contents",
         outside() + "/Contents",
         {bundle() + "/Contents/MacOS/Korvane"},
         {bundle() + "/Contents/MacOS"}},
        {"a linked bundle", bundle(), outside(), {bundle() + "/target.txt"}, {bundle()}},
        {"a link as the listed file",
         bundle() + "/Contents/MacOS/Korvane",
         outside() + "/target.txt",
         {bundle() + "/Contents/MacOS/Korvane"},
         {}},
        {"a link as the listed folder",
         bundle() + "/Contents",
         outside() + "/Contents",
         {},
         {bundle() + "/Contents"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(removeTree(bundle()) || !pathExists(bundle()));
        ASSERT_TRUE(makeDirs(fs::path(c.link).parent_path().string()));
        fs::create_symlink(c.target, c.link);
        EXPECT_FALSE(run(c.files, c.folders));
        EXPECT_NE(said_.find("refused"), std::string::npos) << said_;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(c.link)));
        EXPECT_EQ(readWholeFile(outside() + "/Contents/MacOS/Korvane"), "outside");
        EXPECT_EQ(readWholeFile(outside() + "/target.txt"), "outside");
        EXPECT_TRUE(dirExists(outside() + "/Contents/MacOS"));
    }
}

TEST_F(AaxRemoverTest, RefusesAFolderListedAsAFileAndAFileListedAsAFolder) {
    plant(bundle() + "/Contents/MacOS/Korvane");
    EXPECT_FALSE(run({bundle() + "/Contents/MacOS"}, {}));
    EXPECT_FALSE(run({}, {bundle() + "/Contents/MacOS/Korvane"}));
    EXPECT_TRUE(fileExists(bundle() + "/Contents/MacOS/Korvane"));
}

} // namespace
} // namespace km::test
