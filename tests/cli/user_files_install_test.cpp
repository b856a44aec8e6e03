// The user's files where install and update write, as one table through the
// real command line. Rows are operations (a first install, an update to the
// next version of the sound library, an install after the record was lost),
// columns layouts (the library as it is; its Sounds a link to a folder on
// another file system holding the user's own files with product names and a
// link of the user's with a product name). Every cell ends with an
// Uninstall. After each step every file of the user's is in place, or kept
// beside as NAME.korvane-save and reported; after the Uninstall no product
// file is left; no temporary file is left anywhere.
#include "testkit/tmpfs_mount.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/user_files.h"

#include "install/file_placement.h"
#include "install/mono_twin.h"
#include "local/file_io.h"
#include "local/text_codec.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <set>
#include <tuple>

namespace km::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

enum class Operation { install, update, installWithRecordLost };
enum class Layout { library, linkedSounds };
using Cell = std::tuple<Operation, Layout>;

std::string nameOf(Operation operation) {
    switch (operation) {
    case Operation::install:
        return "Install";
    case Operation::update:
        return "Update";
    case Operation::installWithRecordLost:
        return "InstallWithRecordLost";
    }
    return {};
}

std::string nameOf(Layout layout) {
    return layout == Layout::library ? "Library" : "LinkedSoundsOnAnotherDrive";
}

// The sound library in the shape of the demo's: stereo samples with mono
// twins, single samples, a percussion set and the sound profile. The second
// version changes a stereo sample and two of the set, drops one and adds one.
std::vector<ArchiveFile> soundFiles(int version) {
    std::vector<ArchiveFile> files = {
        {"Sounds/Kick _s CS 01.wav", noise(4000, 11)},
        {"Sounds/Snare _s CS 01.wav", version == 2 ? noise(4004, 212) : noise(4000, 12)},
        {"Sounds/HiHat Closed.WAV", noise(3000, 14)},
        {"Sounds/Ride.wav", noise(3000, 15)},
    };
    for (int i = 1; i <= 17; ++i) {
        if ((version == 1 && i == 17) || (version == 2 && i == 16))
            continue;
        const bool changed = version == 2 && (i == 4 || i == 9);
        char name[40];
        std::snprintf(name, sizeof name, "Sounds/Perc %02d.wav", i);
        files.push_back({name, noise(1000 + static_cast<std::size_t>(i),
                                     static_cast<unsigned>(changed ? 200 + i : 100 + i))});
    }
    files.push_back({"KV3.INI", "[General]\nKit=Studio\n"});
    return files;
}

TestPackage soundPackage(int version) {
    return {"0SD",  "Korvane Sounds",    version == 2 ? "3.0.5" : "3.0.4",
            "1 MB", soundFiles(version), std::nullopt,
            {}};
}

// Path below the library -> the bytes the product puts there, twins included.
std::map<std::string, std::string> productFiles(const std::string& library, int version) {
    std::map<std::string, std::string> files;
    for (const ArchiveFile& file : soundFiles(version)) {
        const Placement place = placeFile(library, file.relativePath, "0SD.qxp3");
        files[place.target] = file.contents;
        if (!place.twin.empty())
            files[place.twin] = monoSamples(file.contents);
    }
    return files;
}

std::vector<std::string> keysOf(const std::map<std::string, std::string>& files) {
    std::vector<std::string> keys;
    for (const auto& [path, contents] : files)
        keys.push_back(path);
    return keys;
}

class UserFilesInstallTest : public CliFixture, public ::testing::WithParamInterface<Cell> {
protected:
    void SetUp() override {
        usePackages({soundPackage(1)});
        library_ = home() + "/Korvane Library";
        makeDirs(home() + "/Music/Korvane3");
        writeFileAtomic(home() + "/Music/Korvane3/sllink.txt", "\xEF\xBB\xBF~/Korvane Library\n");
    }

    // Where the layout keeps the user's Sounds: another file system when one
    // can be mounted, else a folder beside the home.
    std::string otherDrive() {
        if (drive_.dir().empty() && drive_.mount(std::size_t{64} << 20).empty())
            return drive_.dir();
        if (!drive_.dir().empty())
            return drive_.dir();
        const std::string folder = fs::path(home()).parent_path().string() + "/drive";
        makeDirs(folder);
        return folder;
    }

    // The user's files with product names, a link of the user's with one,
    // and files of the user's own names.
    void prepare(Layout layout) {
        std::string sounds = library_ + "/Sounds";
        if (layout == Layout::linkedSounds) {
            sounds = otherDrive() + "/Sounds";
            makeDirs(sounds);
            mine_.plantLink(library_ + "/Sounds", sounds);
        }
        inTheWay_.plant(sounds + "/Ride.wav", "the user's own ride take");
        inTheWay_.plant(sounds + "/HiHat Closed.wav", "the user's own closed hi-hat");
        const std::string secret = fs::path(sounds).parent_path().string() + "/secret.txt";
        mine_.plant(secret, "the user's secret");
        inTheWay_.plantLink(sounds + "/Perc 05.wav", secret);
        mine_.plant(sounds + "/my take.wav", noise(700, 21));
        othersFolder_ = fs::path(sounds).parent_path().string();
    }

    void expectNothingOfTheUsersLost(const std::string& step) {
        for (const std::string& line : mine_.lost())
            ADD_FAILURE() << step << ": " << line;
        for (const std::string& line : inTheWay_.lost())
            ADD_FAILURE() << step << ": " << line;
        for (const std::string& folder : {home(), othersFolder_})
            for (const std::string& file : temporaryFilesBelow(folder))
                ADD_FAILURE() << step << ": temporary file left: " << file;
    }

    // Every product file holds the version's bytes, except those named in `users`.
    void expectProductFiles(int version, const std::set<std::string>& users) {
        for (const auto& [path, contents] : productFiles(library_, version)) {
            if (users.contains(path))
                continue;
            EXPECT_TRUE(fileExists(path) && readWholeFile(path) == contents)
                << "version " << version << ": " << path;
        }
    }

    // The count of files kept beside that the run reports, or 0.
    static void expectKeptReported(const CliResult& result, std::size_t count) {
        if (count == 0) {
            EXPECT_THAT(result.out, Not(HasSubstr("beside the new one"))) << result.out;
            return;
        }
        const std::string line = count == 1
                                     ? "Kept 1 file of yours beside the new one as NAME.korvane-save in "
                                     : "Kept " + std::to_string(count) +
                                           " files of yours beside the new ones as NAME.korvane-save in ";
        EXPECT_THAT(result.out, HasSubstr(line)) << result.out;
    }

    CliResult install(const std::string& step) {
        const CliResult result = run({"install", "0SD"}, kWithKey);
        EXPECT_EQ(result.status, 0) << step << result.out << result.err;
        EXPECT_THAT(result.out, HasSubstr("0SD: completed")) << step << result.out;
        return result;
    }

    TmpfsMount drive_;
    UserFiles mine_;
    UserFilesInTheWay inTheWay_;
    std::string library_;
    std::string othersFolder_;
};

TEST_P(UserFilesInstallTest, TheUsersFilesStayOrAreKeptBesideAndUninstallLeavesNoProductFile) {
    const auto [operation, layout] = GetParam();
    prepare(layout);
    // The three of the user's that stand at product paths are kept beside.
    const CliResult first = install("first install");
    expectKeptReported(first, 3);
    EXPECT_EQ(inTheWay_.keptBeside(), 3u);
    expectProductFiles(1, {});
    expectNothingOfTheUsersLost("first install");
    // Nothing was written through the user's link.
    EXPECT_EQ(readWholeFile(othersFolder_ + "/secret.txt"), "the user's secret");

    std::set<std::string> users; // product paths that hold the user's bytes at the end
    int version = 1;
    const std::string perc02 = library_ + "/Sounds/Perc 02.wav"; // the next version leaves it
    const std::string perc04 = library_ + "/Sounds/Perc 04.wav"; // the next version changes it
    switch (operation) {
    case Operation::install:
        break;
    case Operation::update: {
        mine_.plant(perc02, "my edit of a sample the update leaves");
        inTheWay_.plant(perc04, "my edit of a sample the update changes");
        inTheWay_.plant(library_ + "/Sounds/Perc 17.wav", "mine, where the update adds a sample");
        const std::map<std::string, std::string> before = productFiles(library_, 1);
        const std::map<std::string, std::string> after = productFiles(library_, 2);
        std::vector<std::string> unchanged;
        for (const auto& [path, contents] : after)
            if (const auto old = before.find(path); old != before.end() && old->second == contents)
                unchanged.push_back(path);
        const std::map<std::string, FileStamp> stamps = stampsOf(unchanged);
        servePackagesAnew({soundPackage(2)});
        const CliResult updated = install("update");
        expectKeptReported(updated, 2);
        // The unchanged entries were not written: inode and modification time stay.
        EXPECT_EQ(stampsOf(unchanged), stamps);
        EXPECT_EQ(unchanged.size(), productFiles(library_, 2).size() - 5); // Snare and its twin, 04, 09, 17
        // The user's edit of a file the update leaves survives, in place.
        users.insert(perc02);
        // The entry the new version drops is removed.
        EXPECT_FALSE(pathExists(library_ + "/Sounds/Perc 16.wav"));
        version = 2;
        break;
    }
    case Operation::installWithRecordLost: {
        inTheWay_.plant(perc02, "my edit of a sample");
        const std::vector<std::string> all = keysOf(productFiles(library_, 1));
        std::map<std::string, FileStamp> stamps = stampsOf(all);
        stamps.erase(perc02);
        writeRecord({});
        const CliResult again = run({"install", "0SD", "--json"}, kWithKey);
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        // Nothing is known to be the program's: the edited file is the user's,
        // told in a JSON event of its own.
        bool kept = false;
        for (const std::string& line : splitLines(again.out)) {
            const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
            if (event.is_object() && event.value("event", "") == "kept") {
                EXPECT_EQ(event.value("id", ""), "0SD");
                EXPECT_THAT(event.value("text", ""),
                            ::testing::StartsWith(
                                "Kept 1 file of yours beside the new one as NAME.korvane-save in "));
                kept = true;
            }
        }
        EXPECT_TRUE(kept) << again.out;
        // Files that hold the archive's bytes already are not written again.
        std::map<std::string, FileStamp> now = stampsOf(all);
        now.erase(perc02);
        EXPECT_EQ(now, stamps);
        break;
    }
    }
    expectProductFiles(version, users);
    expectNothingOfTheUsersLost(nameOf(operation));

    // The AAX removal finds its bundle, so the Uninstall runs to its end.
    ASSERT_TRUE(makeDirs(systemFolder() + "/AAX/Korvane.aaxplugin"));
    const CliResult uninstalled = run({"uninstall", "--yes"});
    EXPECT_EQ(uninstalled.status, 0) << uninstalled.out << uninstalled.err;
    EXPECT_THAT(uninstalled.out, HasSubstr("Korvane has been uninstalled.\n"));
    // Every product file goes, those written through the link too; the
    // user's files, those kept beside included, stay.
    std::map<std::string, std::string> product = productFiles(library_, 1);
    product.merge(productFiles(library_, 2));
    for (const auto& [path, contents] : product) {
        if (!users.contains(path)) {
            EXPECT_FALSE(pathExists(path) && readWholeFile(path) == contents) << "left behind: " << path;
        }
    }
    expectNothingOfTheUsersLost("Uninstall");
}

INSTANTIATE_TEST_SUITE_P(Rule, UserFilesInstallTest,
                         ::testing::Combine(::testing::Values(Operation::install, Operation::update,
                                                              Operation::installWithRecordLost),
                                            ::testing::Values(Layout::library, Layout::linkedSounds)),
                         [](const auto& param) {
                             return nameOf(std::get<0>(param.param)) + "_" + nameOf(std::get<1>(param.param));
                         });

} // namespace
} // namespace km::test
