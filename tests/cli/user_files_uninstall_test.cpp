// The rule for the Uninstall through the real command line, with the user's
// files planted where it reaches: inside every bundle (the AAX bundle in the
// system folder too, removed through the privileged step), archives of the
// user's in the staging folder, and a sllink.txt written by hand. After each
// cell every file of the user's is in place and byte-identical, no file the
// product installed is left, and no temporary file of the manager is left.
// On a computer without an AAX host (every layout but the bundles one) the
// Uninstall runs to its end at the first try.
#include "tests/cli/cli_fixture.h"
#include "tests/cli/user_files.h"

#include "local/file_io.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace km::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

enum class Layout {
    userFilesInBundles,    // a preset of the user's in each bundle, an AAX host
    userArchivesInStaging, // mine.qxp3, 0sd.qxp3, 0SD-3.0.3.qxp3
    relativeSystemLink,    // sllink.txt names "rel/lib"; the program starts elsewhere
    systemLinkWithBlanks,  // sllink.txt names "~/MyLib" with spaces and a tab after it
};

const char* const kLayoutNames[] = {"UserFilesInBundles", "UserArchivesInStaging", "RelativeSystemLink",
                                    "SystemLinkWithTrailingBlanks"};

// The packages: their files below the folder each one installs to.
const std::vector<ArchiveFile> kSounds = {{"Sounds/Kit1/Kick.wav", noise(6000, 1)},
                                          {"kv3.ini", "[Sound]\nKit=1\n"}};
const std::vector<ArchiveFile> kAu = {{"Korvane.component/Contents/MacOS/Korvane", noise(20'000, 2)},
                                      {"Korvane.component/Contents/Resources/Factory.preset", noise(300, 3)}};
const std::vector<ArchiveFile> kVst = {{"Korvane.vst/Contents/MacOS/Korvane", noise(5000, 4)}};
const std::vector<ArchiveFile> kApp = {{"korvane.app/Contents/MacOS/korvane", noise(7000, 5)}};
const std::vector<ArchiveFile> kAax = {{"Korvane.aaxplugin/Contents/MacOS/Korvane", noise(9000, 6)},
                                       {"Korvane.aaxplugin/Contents/Resources/Factory.preset", noise(200, 7)},
                                       {"blendQ6.aaxplugin/Contents/MacOS/blendQ6", noise(4000, 8)}};

class UserFilesUninstallTest : public CliFixture, public ::testing::WithParamInterface<Layout> {
protected:
    // The AAX package only for the customer with an AAX host.
    void SetUp() override {
        std::vector<TestPackage> packages = {
            {"0SD", "Korvane Sounds", "1.0.0", "2 MB", kSounds, std::nullopt, {}},
            {"1KORVAU", "Korvane AU", "1.0.0", "3 MB", kAu, std::nullopt, {}},
            {"2KORVST", "Korvane VST", "1.0.0", "1 MB", kVst, std::nullopt, {}},
            {"3KORVAPP", "Korvane", "1.0.0", "1 MB", kApp, std::nullopt, {}},
        };
        if (aaxHost())
            packages.push_back({"1KORVAAX", "Korvane AAX", "1.0.0", "1 MB", kAax, std::nullopt, {}});
        usePackages(std::move(packages));
    }
    bool aaxHost() const { return GetParam() == Layout::userFilesInBundles; }

    std::string dataFolder() const { return home() + "/Music/Korvane3"; }
    std::string components() const { return home() + "/Library/Audio/Plug-Ins/Components"; }
    std::string vst() const { return home() + "/Library/Audio/Plug-Ins/VST"; }
    std::string applications() const { return systemFolder() + "/Applications"; }
    std::string aax() const { return systemFolder() + "/AAX"; }
    std::string elsewhere(const std::string& name) const { return fs::path(home()).parent_path() / name; }

    void writeSystemLink(const std::string& line) { writeSystemLinkFile(dataFolder(), line); }

    std::string libraryFromLog() const { return libraryNamedInLog(logPath()); }

    // Every file the product installed, where it installed it (the AAX
    // package's in the AAX system folder; blendQ6's AAX bundle is not the
    // Uninstall's to remove).
    std::vector<std::string> productFiles(const std::string& library) const {
        std::vector<std::string> files;
        auto add = [&](const std::string& folder, const std::vector<ArchiveFile>& entries) {
            for (const ArchiveFile& entry : entries)
                if (!entry.relativePath.starts_with("blendQ6.aaxplugin/"))
                    files.push_back(folder + "/" + entry.relativePath);
        };
        add(library, kSounds);
        add(components(), kAu);
        add(vst(), kVst);
        add(applications(), kApp);
        add(aax(), kAax);
        add(stagingFolder(), kAax);
        for (const char* id : {"0SD", "1KORVAU", "2KORVST", "3KORVAPP", "1KORVAAX"})
            for (const char* end : {".qxp3", ".qxp3.version"})
                files.push_back(stagingFolder() + "/" + id + end);
        return files;
    }

    UserFiles mine_;
};

TEST_P(UserFilesUninstallTest, EveryFileOfTheUsersStaysAndNothingOfTheProductIsLeft) {
    const Layout layout = GetParam();
    if (aaxHost()) {
        ASSERT_TRUE(makeDirs(aax()));
    }
    std::string expectedLibrary = home() + "/Library/Application Support/Korvane3";
    if (layout == Layout::relativeSystemLink) {
        writeSystemLink("rel/lib");
        expectedLibrary = home() + "/rel/lib";
    } else if (layout == Layout::systemLinkWithBlanks) {
        writeSystemLink("~/MyLib  \t ");
        expectedLibrary = home() + "/MyLib";
        mine_.plant(home() + "/MyLib/my notes.txt", "notes");
    }

    {
        const InFolder started(elsewhere("started here"));
        const CliResult installed = run({"install", "--all"}, kWithKey);
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    }
    const std::string library = libraryFromLog();
    EXPECT_EQ(library, expectedLibrary);
    for (const std::string& file : productFiles(library)) {
        const bool offered = aaxHost() || (file.find(".aaxplugin") == std::string::npos &&
                                           file.find("1KORVAAX") == std::string::npos);
        EXPECT_EQ(pathExists(file), offered) << file;
    }

    switch (layout) {
    case Layout::userFilesInBundles:
        plantPresetsInBundles(mine_, {components() + "/Korvane.component", vst() + "/Korvane.vst",
                                      applications() + "/korvane.app", aax() + "/Korvane.aaxplugin"});
        break;
    case Layout::userArchivesInStaging:
        // Archives whose entries name the user's own files in the library:
        // they vouch for nothing there.
        mine_.plant(library + "/Sounds/my take.wav", noise(700, 21));
        plantUserArchives(mine_, stagingFolder(), "0SD", {{"Sounds/my take.wav", noise(700, 21)}});
        break;
    case Layout::relativeSystemLink:
    case Layout::systemLinkWithBlanks:
        mine_.plant(library + "/Sounds/my take.wav", noise(700, 22));
        break;
    }

    const InFolder started(elsewhere("started from another folder"));
    const CliResult uninstalled = run({"uninstall", "--yes"});
    EXPECT_EQ(uninstalled.status, 0) << uninstalled.out << uninstalled.err;
    EXPECT_THAT(uninstalled.out, HasSubstr("Korvane has been uninstalled.\n"));
    if (layout == Layout::userFilesInBundles) {
        EXPECT_THAT(uninstalled.out, HasSubstr("Kept 1 file that Korvane did not install in "
                                               "~/Library/Audio/Plug-Ins/Components/Korvane.component.\n"));
        EXPECT_THAT(uninstalled.out, HasSubstr("Kept 1 file that Korvane did not install in " + aax() +
                                               "/Korvane.aaxplugin.\n"));
    }
    if (layout == Layout::userArchivesInStaging) {
        EXPECT_THAT(uninstalled.out, HasSubstr("Kept 3 files that Korvane did not install in "
                                               "~/Library/Application Support/KorvaneInstall.\n"));
    }

    for (const std::string& line : mine_.lost())
        ADD_FAILURE() << line;
    for (const std::string& file : productFiles(library))
        EXPECT_FALSE(pathExists(file)) << "left: " << file;
    // Nothing was ever written where the program was started.
    EXPECT_FALSE(pathExists(elsewhere("started here") + "/rel"));
    EXPECT_FALSE(pathExists(home() + "/MyLib  \t "));
    EXPECT_FALSE(pathExists(dataFolder()));
    for (const std::string& folder : {home(), systemFolder()})
        for (const std::string& file : temporaryFilesBelow(folder))
            ADD_FAILURE() << "temporary file left: " << file;
}

INSTANTIATE_TEST_SUITE_P(Uninstall, UserFilesUninstallTest,
                         ::testing::Values(Layout::userFilesInBundles, Layout::userArchivesInStaging,
                                           Layout::relativeSystemLink, Layout::systemLinkWithBlanks),
                         [](const auto& param) { return kLayoutNames[static_cast<int>(param.param)]; });

} // namespace
} // namespace km::test
