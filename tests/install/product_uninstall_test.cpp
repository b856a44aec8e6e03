#include "install/product_uninstall.h"

#include "install/aax_copy.h"
#include "local/file_io.h"
#include "platform/privileged_runner_double.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace km::test {
namespace {

namespace fs = std::filesystem;

class CountingKeys : public platform::CredentialStore {
public:
    std::optional<std::string> load(std::chrono::milliseconds) override { return std::nullopt; }
    bool store(const std::string&) override { return true; }
    bool remove() override {
        ++removals;
        if (throws)
            throw std::runtime_error("store unreachable");
        return true;
    }
    int removals = 0;
    bool throws = false;
};

// A home folder in a fresh temporary folder, with the fixed system folders
// moved inside it.
class UninstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "km-uninstall-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        folders_ = Folders::forHome(root_ + "/home", root_ + "/home/Documents");
        folders_.applications = root_ + "/Applications";
        folders_.aaxSystem = root_ + "/AAX";
        folders_.content = folders_.home + "/Library/Application Support/Korvane3";
    }
    void TearDown() override { fs::remove_all(root_); }

    void file(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        writeFileAtomic(path, "x");
    }
    std::vector<std::string> productPaths() const {
        return {folders_.data,
                folders_.components + "/blendQ6.component",
                folders_.components + "/Korvane.component",
                folders_.vst + "/blendQ6.vst",
                folders_.vst + "/Korvane.vst",
                folders_.applications + "/korvane.app",
                folders_.staging,
                folders_.content};
    }
    void installEverything() {
        for (const auto& p : productPaths())
            file(p + "/Contents/file.bin");
    }

    std::string root_;
    Folders folders_;
    CountingKeys keys_;
};

TEST_F(UninstallTest, RemovesEveryPartAroundThePrivilegedRemoval) {
    installEverything();
    file(folders_.components + "/Other.component/keep");
    file(folders_.vst + "/Other.vst/keep");
    file(folders_.applications + "/other.app/keep");

    int aaxCalls = 0;
    uninstallProduct(folders_, keys_, [&] {
        ++aaxCalls;
        // Before the AAX removal: data folder, key and plug-in bundles gone,
        // the application, staging and content still there.
        auto paths = productPaths();
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_FALSE(pathExists(paths[i])) << paths[i];
        for (std::size_t i = 5; i < paths.size(); ++i)
            EXPECT_TRUE(pathExists(paths[i])) << paths[i];
        EXPECT_EQ(keys_.removals, 1);
    });

    EXPECT_EQ(aaxCalls, 1);
    for (const auto& p : productPaths())
        EXPECT_FALSE(pathExists(p)) << p;
    EXPECT_TRUE(fileExists(folders_.components + "/Other.component/keep"));
    EXPECT_TRUE(fileExists(folders_.vst + "/Other.vst/keep"));
    EXPECT_TRUE(fileExists(folders_.applications + "/other.app/keep"));
}

TEST_F(UninstallTest, OnlySomeFoldersPresent) {
    file(folders_.vst + "/Korvane.vst/Contents/x");
    file(folders_.staging + "/1MACAU.qxp3");
    file(folders_.staging + "/1MACAU.qxp3.partial"); // a download kept for resuming
    file(folders_.staging + "/1MACAU.qxp3.partial.info");
    int aaxCalls = 0;
    EXPECT_NO_THROW(uninstallProduct(folders_, keys_, [&] { ++aaxCalls; }));
    EXPECT_EQ(aaxCalls, 1);
    EXPECT_EQ(keys_.removals, 1);
    EXPECT_FALSE(pathExists(folders_.vst + "/Korvane.vst"));
    EXPECT_FALSE(pathExists(folders_.staging));
    EXPECT_TRUE(dirExists(folders_.vst));
}

// Through the real DeleteAAX: the runner double runs the removal commands
// with the test's own rights, or refuses like a cancelled prompt.
TEST_F(UninstallTest, PrivilegedRemovalOfTheAaxBundle) {
    installEverything();
    file(folders_.aaxSystem + "/Korvane.aaxplugin/Contents/MacOS/Korvane");
    file(folders_.aaxSystem + "/blendQ6.aaxplugin/Contents/MacOS/blendQ6");
    platform::PrivilegedRunnerDouble runner;
    uninstallProduct(folders_, keys_, runner);
    EXPECT_EQ(runner.calls().size(), 1u);
    EXPECT_FALSE(pathExists(folders_.aaxSystem + "/Korvane.aaxplugin"));
    EXPECT_TRUE(pathExists(folders_.aaxSystem + "/blendQ6.aaxplugin"));
    for (const auto& p : productPaths())
        EXPECT_FALSE(pathExists(p)) << p;
}

// However the AAX removal fails, the uninstall stops with its message: the
// parts before it are gone, the application, the archives and the content stay.
TEST_F(UninstallTest, AFailedAaxRemovalStopsBeforeTheApplicationStagingAndContent) {
    enum class Removal { Raises, Refused, BundleMissing };
    struct Case {
        const char* what;
        Removal removal;
    };
    const std::string bundle = folders_.aaxSystem + "/Korvane.aaxplugin";
    for (const Case& c :
         {Case{"the removal step raises", Removal::Raises}, Case{"the prompt is refused", Removal::Refused},
          Case{"the bundle is missing", Removal::BundleMissing}}) {
        SCOPED_TRACE(c.what);
        installEverything();
        if (c.removal != Removal::BundleMissing)
            file(bundle + "/Contents/MacOS/Korvane");
        platform::PrivilegedRunnerDouble runner;
        runner.refuse = c.removal == Removal::Refused;
        try {
            if (c.removal == Removal::Raises)
                uninstallProduct(folders_, keys_, [] { throw AaxError(kRemoveAaxFailed); });
            else
                uninstallProduct(folders_, keys_, runner);
            ADD_FAILURE() << "no exception";
        } catch (const AaxError& e) {
            EXPECT_STREQ(e.what(), "Could not remove Korvane AAX Plugin!");
        }
        const auto paths = productPaths();
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_FALSE(pathExists(paths[i])) << paths[i];
        for (std::size_t i = 5; i < paths.size(); ++i)
            EXPECT_TRUE(fileExists(paths[i] + "/Contents/file.bin")) << paths[i];
        EXPECT_EQ(pathExists(bundle), c.removal != Removal::BundleMissing);
        km::removeTree(bundle);
    }
}

TEST_F(UninstallTest, UnreachableCredentialStoreDoesNotStopTheUninstall) {
    installEverything();
    keys_.throws = true;
    uninstallProduct(folders_, keys_, [] {});
    for (const auto& p : productPaths())
        EXPECT_FALSE(pathExists(p)) << p;
}

TEST_F(UninstallTest, ContentFolderThatHoldsTheHomeFolderIsKept) {
    file(folders_.home + "/Documents/letter.txt");
    struct Case {
        std::string content;
        bool removed;
    };
    for (const auto& c :
         {Case{folders_.home, false}, Case{folders_.home + "/", false},
          Case{folders_.home + "/Library/..", false}, Case{root_, false},
          Case{root_ + "/elsewhere/content", true}, Case{folders_.home + "/Music/Korvane Content", true}}) {
        folders_.content = c.content;
        if (c.removed)
            file(c.content + "/Sounds/kick.wav");
        uninstallProduct(folders_, keys_, [] {});
        EXPECT_TRUE(fileExists(folders_.home + "/Documents/letter.txt")) << c.content;
        if (c.removed) {
            EXPECT_FALSE(pathExists(c.content)) << c.content;
        }
    }
}

TEST(ContentFolderRemovable, RefusesRootHomeAndItsParents) {
    struct Case {
        const char* content;
        bool removable;
    };
    for (auto c :
         {Case{"/", false}, Case{"//", false}, Case{"/home", false}, Case{"/home/u", false},
          Case{"/home/u/", false}, Case{"/home/u/Music/..", false}, Case{"/home/./u", false}, Case{"", false},
          Case{"relative/content", false}, Case{"/home/u/Library/Korvane3", true}, Case{"/home/u2", true},
          Case{"/opt/korvane/content", true}, Case{"/home/u/Music/../x", true}}) {
        EXPECT_EQ(contentFolderRemovable(c.content, "/home/u"), c.removable) << c.content;
    }
}

} // namespace
} // namespace km::test
