// The portable download folder end to end: archives downloaded on a computer
// that is online, carried over, listed and installed on one that never
// connects.
#include "testkit/closed_port.h"
#include "tests/cli/cli_fixture.h"

#include "local/file_io.h"
#include "local/ini_file.h"
#include "local/offline_catalogue.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include <sys/stat.h>

namespace km::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Every regular file below `folder`, by its path relative to it, with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
    // A folder that does not exist gives an empty map, because the directory iterator would throw
    // on it. A test can therefore ask whether a folder holds any file without first checking that
    // the folder is there.
    std::map<std::string, std::string> files;
    if (!dirExists(folder))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] =
                readWholeFile(entry.path().string());
    }
    return files;
}

// What an install leaves in a home: every file but those of the run itself
// (the log, the key store, the product list that only a connect fetches).
std::map<std::string, std::string> installedFiles(const CliUser& user) {
    std::map<std::string, std::string> files = filesBelow(user.home());
    // The loop header has no increment: erase returns the iterator after the removed entry, and
    // the kept entries step on through std::next. Incrementing as well would skip entries.
    for (auto it = files.begin(); it != files.end();) {
        const std::string& path = it->first;
        // The leading slash in the first two patterns limits them to files inside some folder,
        // whichever one it is, while the key store is matched only by its full path at the top of
        // the home.
        const bool ofTheRun = path.ends_with("/log.txt") || path.ends_with("/product.dat") ||
                              path == "key-store" || path.starts_with(".config/") ||
                              path.starts_with(".local/");
        it = ofTheRun ? files.erase(it) : std::next(it);
    }
    // System files get a prefix of their own, so that a file with the same relative path in both
    // places keeps two entries instead of one overwriting the other.
    for (auto& [path, bytes] : filesBelow(user.systemFolder()))
        files["(system)/" + path] = bytes;
    return files;
}

// Splits at each newline and keeps empty lines as empty strings. Text after the last newline is
// dropped, so "a\nb" gives only "a", and output that ends in a newline yields no empty last
// element.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// Bare names of the direct entries, folders included, so a comparison with an expected set also
// notices leftovers. The folder must exist, since the iterator throws otherwise.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The computer that never goes online: its runs go to a port that notices
// any connection.
class OfflineComputer : public CliUser {
public:
    // The port is a member, so it is already constructed when this body runs and its address can
    // be handed to the runs before the first of them starts.
    OfflineComputer() { useServerBase(port_.url("/")); }
    // The wait is zero, so this reports only what has arrived by now. Ask after the run in
    // question has returned, or a later connection goes unseen.
    bool receivedAnyRequest() { return port_.awaitClient(std::chrono::milliseconds(0)); }

private:
    SilentPort port_;
};

// Each test gets a drive of its own, and folder() gives the same path on each call. Several users
// within one test thus read and write one download folder, as if the drive were carried between
// them.
class CliOfflineTest : public CliFixture {
protected:
    std::string folder() const { return drive_.sub("Korvane"); }

    TempDir drive_{"km-usb"};
};

// The fixture's user plays the online computer twice, first filling the folder and then installing
// directly. The direct install is the reference that the offline one is compared with, so no list
// of expected files is kept here.
TEST_F(CliOfflineTest, ARoundTripInstallsWhatAnOnlineInstallDoesWithoutAnyRequest) {
    const CliResult download = run({"download", "--to", folder()}, kWithKey);
    ASSERT_EQ(download.status, 0) << download.out << download.err;
    for (const char* id : {"0SD", "1KORVAU", "2KORVST", "00DOCS"})
        EXPECT_THAT(download.out, HasSubstr(std::string("  ") + id + ": downloaded\n"));
    // This has to be checked before the online install below, which puts files of its own into
    // this user's home.
    EXPECT_TRUE(filesBelow(stagingFolder()).empty()) << "download installs nothing";
    EXPECT_FALSE(fileExists(componentsFile()));

    // The same service, online, for comparison; then it goes away.
    const CliResult online = run({"install", "--all"}, kWithKey);
    ASSERT_EQ(online.status, 0) << online.out << online.err;
    // From here on nothing can be fetched from the service, so whatever the studio computer
    // installs must come from the folder.
    stopService();

    OfflineComputer studio;
    const CliResult listed = studio.run({"list", "--from", folder()});
    ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
    // The whole output is compared, not parts of it: one tab-separated line per package with
    // identifier, name, version, size and state, then the summary. The suggested command quotes
    // the folder, so a path with spaces can be pasted as it stands.
    EXPECT_EQ(listed.out, "0SD\tKorvane Sounds\t1.0.0\t2 MB\tnew\n"
                          "1KORVAU\tKorvane AU\t1.0.0\t3 MB\tnew\n"
                          "2KORVST\tKorvane VST\t1.0.0\t1 MB\tnew\n"
                          "00DOCS\tKorvane Manual\t1.0.0\t1 MB\tnew\n"
                          "New files are available: 4 new. Run korvane-manager-cli install --from \"" +
                              folder() + "\" --all to install them.\n");

    const CliResult installed = studio.run({"install", "--from", folder(), "--all"});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    EXPECT_EQ(installed.err, "");
    // Both maps hold paths and bytes, so a missing file, an extra file and a file with other
    // contents each fail this one comparison.
    EXPECT_EQ(installedFiles(studio), installedFiles(*this));
    EXPECT_FALSE(studio.receivedAnyRequest());

    // An identifier the folder does not hold is an error of the command itself and gives status 2,
    // while a package that fails during an install gives 1 in the refusal cases below.
    const CliResult unknown = studio.run({"install", "--from", folder(), "NOSUCH"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "Not in the download folder: NOSUCH\n");

    // The state column compares the folder with what this computer has installed, so the same
    // folder that listed everything as new now has nothing to offer.
    const CliResult again = studio.run({"list", "--from", folder()});
    EXPECT_THAT(again.out, HasSubstr("1KORVAU\tKorvane AU\t1.0.0\t3 MB\tup-to-date\n"));
    EXPECT_THAT(again.out, HasSubstr("Your installation is up-to-date.\n"));
    EXPECT_FALSE(studio.receivedAnyRequest());
}

TEST_F(CliOfflineTest, JsonEventsOfADownloadEndEachPackageAsDownloadedOrUpToDate) {
    // Slow enough for the progress to be looked at during the download.
    useCatalogue({{"1KORVAU", "rate=1000000"}});
    // Puts 0SD into the folder beforehand, so that the JSON run below meets one package it can
    // skip and one it must fetch.
    ASSERT_EQ(run({"download", "--to", folder(), "0SD"}, kWithKey).status, 0);
    const CliResult result = run({"--json", "download", "--to", folder(), "0SD", "1KORVAU"}, kWithKey);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    std::map<std::string, std::string> ends;
    nlohmann::json last;
    bool progress = false;
    // Each line has to be a JSON document of its own. The parser throws on anything else, so a
    // stray line of plain text on standard output fails the test.
    for (const std::string& line : lines(result.out)) {
        // Declared outside the loop and overwritten on each pass, so after the loop it holds the
        // final line, which must be the end event with the totals.
        last = nlohmann::json::parse(line);
        if (last["event"] == "finished")
            ends[last["id"]] = last["state"];
        progress = progress || last["event"] == "progress";
    }
    // Comparing the whole map also shows that no package other than the two asked for reported an
    // end.
    EXPECT_EQ(ends, (std::map<std::string, std::string>{{"0SD", "up-to-date"}, {"1KORVAU", "downloaded"}}));
    EXPECT_TRUE(progress);
    EXPECT_EQ(last["event"], "end");
    // The two totals cover the request between them: 1KORVAU counts as completed, 0SD as up to
    // date, and neither is counted twice.
    EXPECT_EQ(last["completed"], 1);
    EXPECT_EQ(last["up_to_date"], 1);
}

// One fault of the folder per case: what the studio computer is told and that
// nothing of the package (or of the run, when the whole command fails) is installed.
struct Refusal {
    // Shown by SCOPED_TRACE, so a failure inside the loop names its case.
    const char* name;
    std::map<std::string, std::string> faults; // of the service the folder is made from
    // Runs after the download has succeeded and before the studio computer first reads the folder.
    std::function<void(const std::string& folder)> damage;
    std::vector<std::string> extraArgs;
    // 1 when only the damaged package fails and the others go on, 2 when the catalogue itself is
    // refused. It goes together with wholeCommand.
    int exitCode;
    const char* says;
    bool wholeCommand; // true: nothing at all installed
};

// Sets `field` of package `id` in the folder's catalogue file.
void editCatalogue(const std::string& folder, const std::string& id, const std::string& field,
                   const nlohmann::json& value) {
    // The file is parsed and written back whole, so it stays valid JSON and only the one value
    // differs. An identifier that matches no package leaves the contents as they were, without an
    // error.
    nlohmann::json file = nlohmann::json::parse(readWholeFile(offlineCataloguePath(folder)));
    for (nlohmann::json& package : file["packages"])
        if (package["id"] == id)
            package[field] = value;
    writeFileAtomic(offlineCataloguePath(folder), file.dump(2));
}

// The length stays the same, so the size check passes and only the checksum can notice the change.
// The file must hold at least one byte.
void flipOneBit(const std::string& path) {
    std::string bytes = readWholeFile(path);
    // Exclusive or with 0x10 changes exactly one bit whatever the byte was: 0x41 becomes 0x51, and
    // 0x51 becomes 0x41.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
    writeFileAtomic(path, bytes);
}

TEST_F(CliOfflineTest, AFolderThatCannotBeTrustedInstallsNothingOfWhatItCannotProve) {
    const std::vector<Refusal> cases = {
        {"tampered archive",
         {},
         [](const std::string& f) { flipOneBit(offlineArchivePath(f, "1KORVAU")); },
         {},
         1,
         "Checksum mismatch [1KORVAU]",
         false},
        {"missing archive",
         {},
         [](const std::string& f) { std::filesystem::remove(offlineArchivePath(f, "1KORVAU")); },
         {},
         1,
         "Missing archive [1KORVAU]",
         false},
        {"truncated catalogue",
         {},
         [](const std::string& f) {
             // The first half alone leaves the outermost brace open, so it can no longer be parsed
             // as JSON.
             const std::string text = readWholeFile(offlineCataloguePath(f));
             writeFileAtomic(offlineCataloguePath(f), text.substr(0, text.size() / 2));
         },
         {},
         2,
         "Cannot read the offline catalogue",
         true},
        {"newer format",
         {},
         [](const std::string& f) {
             // The text replaced is 11 characters long: 8 for the quoted word, then the colon, the
             // space and the digit. If the catalogue were written with other spacing, find would
             // return npos and replace would throw, so the case cannot pass without having changed
             // anything.
             std::string text = readWholeFile(offlineCataloguePath(f));
             text.replace(text.find("\"format\": 1"), 11, "\"format\": 2");
             writeFileAtomic(offlineCataloguePath(f), text);
         },
         {},
         2,
         "made by a newer Korvane Manager",
         true},
        // The size is checked before the hash, and says what is wrong.
        {"archive size too small",
         {},
         [](const std::string& f) { editCatalogue(f, "1KORVAU", "archive_size", 12); },
         {},
         1,
         "Archive size mismatch [1KORVAU]",
         false},
        {"archive size beyond any file",
         {},
         [](const std::string& f) {
             // The largest signed 64-bit value, which is the 9223372036854775807 in the expected
             // message. It has to come through parsing and the size comparison unchanged, without
             // wrapping round.
             editCatalogue(f, "1KORVAU", "archive_size", std::numeric_limits<std::int64_t>::max());
         },
         {},
         1,
         "the catalogue names 9223372036854775807",
         false},
    };
    // Service user, drive and studio computer are made anew on each pass, so damage or installed
    // files of one case cannot reach the next.
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        CliUser online;
        online.useCatalogue(c.faults);
        TempDir drive("km-usb");
        const std::string folder = drive.sub("Korvane");
        const CliResult download = online.run({"download", "--to", folder}, kWithKey);
        // The download has to succeed first; otherwise the refusal below could come from an
        // incomplete folder and not from the damage.
        ASSERT_EQ(download.status, 0) << download.out << download.err;
        c.damage(folder);

        OfflineComputer studio;
        std::vector<std::string> args{"install", "--from", folder, "--all"};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        const CliResult result = studio.run(args);
        EXPECT_EQ(result.status, c.exitCode) << result.out << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.says));
        // The studio computer starts empty, so the mere existence of this file would mean that the
        // damaged package was installed.
        EXPECT_FALSE(fileExists(studio.componentsFile()));
        EXPECT_FALSE(fileExists(studio.stagingFolder() + "/1KORVAU.qxp3"));
        // The record may not exist when nothing was installed. The empty text then passes the
        // checks for absent identifiers, where reading a missing file would not be meaningful.
        const std::string record = fileExists(studio.recordPath()) ? readWholeFile(studio.recordPath()) : "";
        EXPECT_THAT(record, Not(HasSubstr("1KORVAU")));
        // A refused catalogue must stop the intact packages as well. A single bad archive must
        // not, and the installed VST file shows that the run went on past it.
        if (c.wholeCommand)
            EXPECT_THAT(record, Not(HasSubstr("2KORVST")));
        else
            EXPECT_TRUE(fileExists(studio.vstFile())) << "the other packages install";
        EXPECT_FALSE(studio.receivedAnyRequest());
    }
}

TEST_F(CliOfflineTest, AnArchiveNoServiceVouchedForInstallsAsOnlineAndTheOldFlagIsIgnored) {
    useCatalogue({{"1KORVAU", "digest=none"}});
    const CliResult download = run({"download", "--to", folder()}, kWithKey);
    ASSERT_EQ(download.status, 0) << download.out << download.err;
    EXPECT_THAT(download.out, HasSubstr("Unvouched archive [1KORVAU]"));
    // The pointer from find is used within the same statement, while the temporary catalogue it
    // came from still exists. Keeping the pointer for a later line would need a named catalogue.
    EXPECT_FALSE(readOfflineCatalogue(folder()).find("1KORVAU")->vouched);

    // The folder's catalogue proves the archive, as a service's missing
    // digest leaves an online install to the archive's own checks.
    OfflineComputer studio;
    const CliResult result = studio.run({"install", "--from", folder(), "1KORVAU"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // noise gives the same bytes for the same size and seed, so the installed contents can be
    // checked against a fresh call without keeping a copy.
    EXPECT_EQ(readWholeFile(studio.componentsFile()), noise(1'000'000, 2));

    // A second empty computer, because on the first one the package is already installed and the
    // files there would prove nothing about the run with the flag.
    OfflineComputer other;
    const CliResult flagged = other.run({"install", "--from", folder(), "1KORVAU", "--trust-unvouched"});
    ASSERT_EQ(flagged.status, 0) << flagged.out << flagged.err;
    EXPECT_THAT(flagged.out, HasSubstr("--trust-unvouched is no longer needed and is ignored"));
    EXPECT_EQ(readWholeFile(other.componentsFile()), noise(1'000'000, 2));
}

// The sound library in two versions: one sample changed, the rest as it was.
std::vector<TestPackage> soundLibrary(const std::string& version, unsigned changedSeed) {
    // Only the snare depends on changedSeed, so two calls with different seeds differ in one entry
    // of three. The VST package is the same in both. The kill tests change it by its index, 1, so
    // the order of the two packages matters.
    return {{"0SD",
             "Korvane Sounds",
             version,
             "2 MB",
             {{"Sounds/Kit1/Kick.WAV", noise(300'000, 11)},
              {"Sounds/Kit1/Snare.WAV", noise(300'000, changedSeed)},
              {"Sounds/Kit1/HiHat.WAV", noise(300'000, 13)}},
             std::nullopt,
             {}},
            {"2KORVST",
             "Korvane VST",
             "1.0.0",
             "1 MB",
             {{"Korvane.vst/Contents/MacOS/Korvane", noise(5000, 3)}},
             std::nullopt,
             {}}};
}

// Two online users with different versions fill the same folder one after the other, and the
// studio computer installs after each. Both the download and the install must work out what
// changed from the folder and from their own records.
TEST_F(CliOfflineTest, UpdatesFromALaterFolderFetchOnlyWhatChangedAndInstallOnlyTheChangedPackage) {
    CliUser first;
    first.usePackages(soundLibrary("1.0.0", 12));
    ASSERT_EQ(first.run({"download", "--to", folder()}, kWithKey).status, 0);
    OfflineComputer studio;
    ASSERT_EQ(studio.run({"install", "--from", folder(), "--all"}).status, 0);

    CliUser later;
    later.usePackages(soundLibrary("2.0.0", 99));
    // This user has downloaded nothing before, so the older archive that the update builds on can
    // only be the one in the folder.
    const CliResult download = later.run({"download", "--to", folder(), "--updates"}, kWithKey);
    ASSERT_EQ(download.status, 0) << download.out << download.err;
    EXPECT_THAT(download.out, HasSubstr("  0SD: downloaded\n"));
    // The package is unchanged, so it does not get a line at all, not even one saying that it is
    // up to date.
    EXPECT_THAT(download.out, Not(HasSubstr("2KORVST:")));
    // One sample of three went over the wire.
    EXPECT_THAT(readWholeFile(later.logPath()),
                HasSubstr("Updating [0SD] from the staged archive: fetching"));
    EXPECT_THAT(readWholeFile(later.logPath()), HasSubstr("(1 of 3 entries)"));

    const CliResult result = studio.run({"install", "--from", folder(), "--updates"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("  0SD: completed\n"));
    EXPECT_THAT(result.out, Not(HasSubstr("2KORVST:")));
    // The record keeps a version per package identifier. The untouched VST package must keep its
    // entry when the sound library's is rewritten.
    IniFile record(studio.recordPath());
    EXPECT_EQ(record.readString("Packages", "0SD"), "2.0.0");
    EXPECT_EQ(record.readString("Packages", "2KORVST"), "1.0.0");
    EXPECT_FALSE(studio.receivedAnyRequest());
}

// The downloading computer has no AAX host, and the manifest names only the
// VST package (the AAX package comes with it where a host is): the folder
// still carries the AAX package, which a studio computer offers only where an
// AAX host is.
TEST_F(CliOfflineTest, TheAaxPackageTravelsAndIsOfferedOnlyWhereAnAaxHostIs) {
    usePackages({{"2MACVST",
                  "Korvane VST",
                  "3.0",
                  "1 MB",
                  {{"Korvane.vst/Contents/MacOS/Korvane", noise(5000, 3)}},
                  std::nullopt,
                  {}},
                 {"2MACAAX",
                  "Korvane AAX",
                  "3.0",
                  "1 MB",
                  {{"Korvane.aaxplugin/Contents/MacOS/Korvane", noise(4000, 5)},
                   {"blendQ6.aaxplugin/Contents/MacOS/blendQ6", noise(4000, 6)}},
                  std::nullopt,
                  {}}});
    // Must follow usePackages: the service knows both packages, but its manifest offers only this
    // one, so the AAX archive has to be found some other way.
    useManifest({"2MACVST"});
    const CliResult download = run({"download", "--to", folder()}, kWithKey);
    ASSERT_EQ(download.status, 0) << download.out << download.err;
    EXPECT_THAT(download.out, HasSubstr("  2MACAAX: downloaded\n"));

    OfflineComputer withoutHost;
    const CliResult plain = withoutHost.run({"list", "--from", folder()});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_THAT(plain.out, Not(HasSubstr("2MACAAX")));

    OfflineComputer studio;
    // This folder is what makes the computer count as having an AAX host. It has to exist before
    // the run, and it is the only difference from the computer above.
    ASSERT_TRUE(makeDirs(studio.systemFolder() + "/AAX"));
    const CliResult installed = studio.run({"install", "--from", folder(), "--all"});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    EXPECT_THAT(installed.out, HasSubstr("  2MACAAX: completed\n"));
    // Each plug-in has its own seed, so these bytes also show that the contents of the two were
    // not exchanged.
    EXPECT_EQ(readWholeFile(studio.systemFolder() + "/AAX/Korvane.aaxplugin/Contents/MacOS/Korvane"),
              noise(4000, 5));
    EXPECT_FALSE(studio.receivedAnyRequest());
}

TEST_F(CliOfflineTest, ADownloadKilledMidwayIsFinishedByTheNextRunWithNoTemporaryFilesLeft) {
    // The AU archive arrives slowly enough to be killed during it.
    useCatalogue({{"1KORVAU", "rate=200000"}});
    auto killed = start({"download", "--to", folder()}, kWithKey);
    // The partial file is the sign that this archive has begun to arrive. Killing earlier could
    // leave nothing to resume, and the log check below would then fail.
    ASSERT_TRUE(waitFor(std::chrono::seconds(30),
                        [&] { return fileExists(offlineArchivePath(folder(), "1KORVAU") + ".partial"); }))
        << killed->out() << killed->err();
    // SIGKILL cannot be caught, so the program gets no chance to tidy up and the partial file
    // stays behind for the next run.
    killed->signal(SIGKILL);
    // The process must be gone before the next run starts, or two of them would write to the same
    // folder.
    ASSERT_TRUE(killed->wait(std::chrono::seconds(10)).has_value());

    const CliResult second = run({"download", "--to", folder()}, kWithKey);
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    // Shows that the second run continued from the bytes already there; starting again from zero
    // would leave the same files but not this line.
    EXPECT_THAT(readWholeFile(logPath()), HasSubstr("Resuming [1KORVAU] at "));
    const OfflineCatalogue catalogue = readOfflineCatalogue(folder());
    // The exact contents of a finished folder: the catalogue, and for each of the four packages an
    // archive and its version file, 9 names in all. A leftover partial file would make a tenth and
    // fail the comparison.
    std::set<std::string> expected{kOfflineCatalogueName};
    for (const char* id : {"0SD", "1KORVAU", "2KORVST", "00DOCS"}) {
        // Stops the test on a missing entry, so the pointer used for the size comparison at the
        // end is not null.
        ASSERT_NE(catalogue.find(id), nullptr) << id;
        expected.insert(std::string(id) + ".qxp3");
        expected.insert(std::string(id) + ".qxp3.version");
    }
    EXPECT_EQ(namesIn(folder()), expected);
    EXPECT_EQ(readWholeFile(offlineArchivePath(folder(), "1KORVAU")).size(),
              static_cast<std::size_t>(catalogue.find("1KORVAU")->archiveSize));
}

// An entry whose identifier, manifest line and description do not name one
// package, in a catalogue entry that is not even asked for: the whole
// catalogue is refused, and nothing crashes.
TEST_F(CliOfflineTest, ACatalogueEntryThatNamesAnotherPackageRefusesTheCatalogue) {
    ASSERT_EQ(run({"download", "--to", folder()}, kWithKey).status, 0);
    // Kept in memory so that each case can start again from the catalogue as it was downloaded.
    const std::string good = readWholeFile(offlineCataloguePath(folder()));
    struct Case {
        const char* name;
        std::map<std::string, std::string> fields; // of package 2KORVST
        const char* says;
    };
    const std::vector<Case> cases = {
        {"another identifier", {{"id", "PWN3"}}, "the manifest_line of package PWN3 is not PWN3"},
        {"a path in the lines",
         {{"manifest_line", "../../../PWN3"},
          {"description_line", "[I=../../../PWN3][N=x][V=1.0.0][S=1 MB]"}},
         "the manifest_line of package 2KORVST is not 2KORVST"},
        {"the description of another package",
         {{"description_line", "[I=PWN3][N=Korvane VST][V=1.0.0][S=1 MB]"}},
         "the description_line of package 2KORVST does not begin with [I=2KORVST]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the edits of earlier cases would pile up, and an entry renamed by the first
        // case would no longer be found by its identifier.
        writeFileAtomic(offlineCataloguePath(folder()), good);
        for (const auto& [field, value] : c.fields)
            editCatalogue(folder(), "2KORVST", field, value);
        OfflineComputer studio;
        // Both commands read the catalogue, so both must refuse it with the same line, even the
        // install, which asks for a package whose entry was not touched.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"install", "--from", folder(), "1KORVAU"}, {"list", "--from", folder()}}) {
            const CliResult result = studio.run(args);
            EXPECT_EQ(result.status, 2) << result.out << result.err;
            EXPECT_EQ(result.err, "Cannot read the offline catalogue \"" + offlineCataloguePath(folder()) +
                                      "\": " + c.says + "\n");
        }
        EXPECT_FALSE(fileExists(studio.componentsFile()));
        // The identifier in the edited entry must not turn into a file or folder name in the home.
        EXPECT_FALSE(pathExists(studio.home() + "/PWN3"));
    }
}

// The folder's files are made as every other file, with the modes the umask
// gives: another user, on the studio computer, can read them.
TEST_F(CliOfflineTest, ArchivesAreMadeWithTheModesTheUmaskGives) {
    // The mask belongs to the process and is inherited by the programs it starts, so it is set
    // before the first run. With 022 a file created with 0666 ends up as 0644, the mode expected
    // below.
    const mode_t before = ::umask(022);
    // The mask 07777 drops the file type and keeps the permission bits: 0100644 becomes 0644. A
    // missing file gives 0, which fails the comparison instead of passing unnoticed.
    auto modeOf = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0U;
    };
    const CliResult download = run({"download", "--to", folder()}, kWithKey);
    ASSERT_EQ(download.status, 0) << download.out << download.err;
    const CliResult online = run({"install", "1KORVAU"}, kWithKey);
    ASSERT_EQ(online.status, 0) << online.out << online.err;
    OfflineComputer studio;
    const CliResult offline = studio.run({"install", "--from", folder(), "2KORVST"});
    ASSERT_EQ(offline.status, 0) << offline.out << offline.err;
    ::umask(before);

    // Covers each way such a file comes about: archives, version file and catalogue written by the
    // download, one archive staged online, and one staged from the folder.
    for (const std::string& path :
         {offlineArchivePath(folder(), "1KORVAU"), offlineArchivePath(folder(), "00DOCS"),
          offlineArchivePath(folder(), "1KORVAU") + ".version", offlineCataloguePath(folder()),
          stagingFolder() + "/1KORVAU.qxp3", studio.stagingFolder() + "/2KORVST.qxp3"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(modeOf(path), 0644U);
    }
}

// Whatever the folder is not, the line says what it should be; the catalogue
// file itself names its folder; a damaged file says where.
TEST_F(CliOfflineTest, AFolderThatIsNoDownloadFolderSaysWhatItShouldBe) {
    ASSERT_EQ(run({"download", "--to", folder(), "2KORVST"}, kWithKey).status, 0);
    OfflineComputer studio;
    // The path given is the catalogue file and not the folder around it. Listing and installing
    // must both accept it and find the archives beside it.
    const CliResult named = studio.run({"list", "--from", offlineCataloguePath(folder())});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_THAT(named.out, HasSubstr("2KORVST\tKorvane VST\t1.0.0\t1 MB\tnew\n"));
    const CliResult installed = studio.run({"install", "--from", offlineCataloguePath(folder()), "--all"});
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_TRUE(fileExists(studio.vstFile()));

    ASSERT_TRUE(makeDirs(drive_.sub("empty")));
    ASSERT_TRUE(makeDirs(drive_.sub("Other Product")));
    // A file of this name whose contents have nothing of a catalogue must not make the folder
    // count as a download folder; it gets the same answer as a missing or an empty one.
    writeFileAtomic(drive_.sub("Other Product/catalog.json"), "{}");
    for (const std::string& none :
         {drive_.sub("missing"), drive_.sub("empty"), drive_.sub("Other Product")}) {
        SCOPED_TRACE(none);
        const CliResult result = studio.run({"list", "--from", none});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err,
                  "\"" + none + "\" is not a Korvane download folder; make one with download --to\n");
    }

    // The bracket opened at column 14 of the second line is followed by a brace at column 15,
    // where the parser stops. The message must give that position, counting lines and columns from
    // 1.
    writeFileAtomic(offlineCataloguePath(folder()), "{\"format\": 1,\n \"packages\": [}\n");
    const CliResult damaged = studio.run({"list", "--from", folder()});
    EXPECT_EQ(damaged.status, 2);
    EXPECT_EQ(damaged.err, "Cannot read the offline catalogue \"" + offlineCataloguePath(folder()) +
                               "\": not valid JSON (line 2, column 15)\n");
}

// What `download --updates` is killed in the middle of, and what the folder
// then says: the sound library and the VST plug-in both have a new version.
struct KillCase {
    const char* name;
    bool freshFolder;   // no earlier download: `download --to` of everything
    // A step and a package identifier joined by a colon, such as placed:0SD. The download stops
    // itself there, which lets the test kill it at an exact point.
    const char* stopAt; // KM_TEST_STOP_DOWNLOAD
    // The versions the folder offers right after the kill ("" absent).
    const char* soundsAfterKill;
    const char* vstAfterKill;
    // How the next run (of every package) ends each.
    const char* soundsNext;
    // Either "downloaded" or "up-to-date": an archive that was in place before the kill must not
    // be fetched a second time.
    const char* vstNext;
};

// GoogleTest finds this function by the argument's type and uses it to show the parameter of a
// failing case. Without it the struct would be printed as raw bytes.
void PrintTo(const KillCase& c, std::ostream* out) {
    *out << c.name;
}

class CliOfflineKillTest : public CliOfflineTest, public ::testing::WithParamInterface<KillCase> {
protected:
    // What a studio computer sees: the version of each package the folder
    // offers, and that it installs all of them.
    std::map<std::string, std::string> offered() {
        // A new computer on each call, so that everything in the folder counts as new and the
        // install below really reads each archive, whatever an earlier call installed.
        OfflineComputer studio;
        const CliResult listed = studio.run({"list", "--from", folder()});
        EXPECT_EQ(listed.status, 0) << listed.err;
        std::map<std::string, std::string> versions;
        for (const std::string& line : lines(listed.out)) {
            // Package lines contain tabs and the summary does not, which is how the summary is
            // left out.
            const std::size_t tab = line.find('\t');
            if (tab == std::string::npos)
                continue;
            const std::size_t name = line.find('\t', tab + 1);
            // The version lies between the second and the third tab. In "0SD\tKorvane
            // Sounds\t2.0.0\t2 MB\tnew" the tabs are at 3, 18 and 24, so the text starts at 19 and
            // is 24 - 18 - 1 = 5 characters long.
            versions[line.substr(0, tab)] = line.substr(name + 1, line.find('\t', name + 1) - name - 1);
        }
        // Listing shows only what the catalogue claims. Installing everything shows that each
        // archive named there is present and matches its entry.
        const CliResult installed = studio.run({"install", "--from", folder(), "--all"});
        EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
        EXPECT_EQ(installed.err, "");
        EXPECT_FALSE(studio.receivedAnyRequest());
        return versions;
    }
};

TEST_P(CliOfflineKillTest, TheCatalogueNamesExactlyTheArchivesAndTheNextRunKeepsEveryFinishedOne) {
    const KillCase& c = GetParam();
    std::vector<TestPackage> first = soundLibrary("1.0.0", 12);
    std::vector<TestPackage> later = soundLibrary("2.0.0", 99);
    // The library function leaves the VST package alone, so it gets a new version and new bytes
    // here. Both packages then have to be replaced, and a kill can fall between the two.
    later[1].version = "2.0.0";
    later[1].files[0].contents = noise(5000, 98);
    // A separate user fills the folder with the old versions, so the user whose download is killed
    // starts with a home that holds nothing from that run.
    if (!c.freshFolder) {
        CliUser earlier;
        earlier.usePackages(first);
        ASSERT_EQ(earlier.run({"download", "--to", folder()}, kWithKey).status, 0);
    }
    usePackages(later);
    const std::vector<std::string> args =
        c.freshFolder ? std::vector<std::string>{"download", "--to", folder()}
                      : std::vector<std::string>{"download", "--to", folder(), "--updates"};
    auto killed = start(args, {{"KM_CUSTOMER_KEY", kCustomerKey}, {"KM_TEST_STOP_DOWNLOAD", c.stopAt}});
    // Waiting for the stop instead of for some time makes the kill land at the same step on each
    // run, however fast the machine is.
    ASSERT_TRUE(killed->waitForStop(std::chrono::seconds(30))) << killed->out() << killed->err();
    killed->signal(SIGKILL);
    ASSERT_TRUE(killed->wait(std::chrono::seconds(10)).has_value());

    // An empty version means that the package must not be offered, so it gets no entry. With both
    // empty the expected map is empty too, and listing and installing from such a folder must
    // still succeed.
    std::map<std::string, std::string> expected;
    if (*c.soundsAfterKill)
        expected["0SD"] = c.soundsAfterKill;
    if (*c.vstAfterKill)
        expected["2KORVST"] = c.vstAfterKill;
    EXPECT_EQ(offered(), expected);

    // Everything asked for, so that each package says how it ends.
    const CliResult next = run({"download", "--to", folder()}, kWithKey);
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_THAT(next.out, HasSubstr(std::string("  0SD: ") + c.soundsNext + "\n"));
    EXPECT_THAT(next.out, HasSubstr(std::string("  2KORVST: ") + c.vstNext + "\n"));
    // Whatever the kill left behind, one ordinary run brings the folder to the new version of both
    // packages, and a new computer can install them.
    EXPECT_EQ(offered(), (std::map<std::string, std::string>{{"0SD", "2.0.0"}, {"2KORVST", "2.0.0"}}));
    // Once a run has finished, the catalogue must hold no mention of an archive still being put in
    // place.
    EXPECT_THAT(readWholeFile(offlineCataloguePath(folder())), Not(HasSubstr("placing")));
}

// The sound library is handled before the VST package. Stopped at placed:0SD, an updated folder
// offers sounds 2.0.0 beside VST 1.0.0, and the next run fetches only the VST. Stopped at
// placing:0SD, it still offers both old versions and the next run fetches both.
INSTANTIATE_TEST_SUITE_P(
    Kills, CliOfflineKillTest,
    ::testing::Values(KillCase{"before the rename of the first archive", false, "placing:0SD", "1.0.0",
                               "1.0.0", "downloaded", "downloaded"},
                      KillCase{"right after the rename", false, "placed:0SD", "2.0.0", "1.0.0", "up-to-date",
                               "downloaded"},
                      KillCase{"once the catalogue names it", false, "listed:0SD", "2.0.0", "1.0.0",
                               "up-to-date", "downloaded"},
                      KillCase{"right after the rename of the last archive", false, "placed:2KORVST", "2.0.0",
                               "2.0.0", "up-to-date", "up-to-date"},
                      KillCase{"new folder, before the first rename", true, "placing:0SD", "", "",
                               "downloaded", "downloaded"},
                      KillCase{"new folder, right after the first rename", true, "placed:0SD", "2.0.0", "",
                               "up-to-date", "downloaded"}));

// Without any stop of its own: killed as soon as the new archive replaced
// the old one, the folder installs what it holds.
TEST_F(CliOfflineTest, ADownloadKilledAsSoonAsAnArchiveIsReplacedLeavesACatalogueThatNamesIt) {
    CliUser first;
    first.usePackages(soundLibrary("1.0.0", 12));
    ASSERT_EQ(first.run({"download", "--to", folder()}, kWithKey).status, 0);
    // The path exists before and after, so existence says nothing. A file renamed over the old one
    // has another inode number, and that shows the moment of replacement.
    auto inodeOf = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const std::string sounds = offlineArchivePath(folder(), "0SD");
    // Has to be read before the update starts, or the new archive could be taken for the old one
    // and the wait would run out.
    const ino_t old = inodeOf(sounds);

    usePackages(soundLibrary("2.0.0", 99));
    auto killed = start({"download", "--to", folder(), "--updates"}, kWithKey);
    // Looks every millisecond, so that the kill follows the replacement closely, while the run may
    // still have work to do on the catalogue.
    ASSERT_TRUE(waitFor(
        std::chrono::seconds(30), [&] { return inodeOf(sounds) != old; }, std::chrono::milliseconds(1)))
        << killed->out() << killed->err();
    killed->signal(SIGKILL);
    ASSERT_TRUE(killed->wait(std::chrono::seconds(10)).has_value());

    OfflineComputer studio;
    const CliResult installed = studio.run({"install", "--from", folder(), "0SD"});
    EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
    // A mismatch here would mean that the catalogue still described the old archive after the new
    // one had taken its place.
    EXPECT_THAT(installed.err, Not(HasSubstr("Checksum mismatch")));
}

} // namespace
} // namespace km::test
