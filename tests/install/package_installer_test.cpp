/*
 * Runs whole packages through the installer and compares three things with exact expectations: the
 * files on disk, the log lines and what the reporter was told. Archives are built in memory,
 * either from names and contents (buildArchive) or from a hand-written manifest and raw zlib
 * streams (rawArchive) where the test needs the two to disagree. The fixture's install() puts the
 * bytes in the staging folder and returns whether the package succeeded. Folders, log, reporter
 * and command runner are shared by successive installs within a test, so loops reopen the log and
 * replace the reporter where an earlier case could otherwise satisfy a check.
 */
#include "install/archive_writer.h"
#include "install/mono_twin.h"
#include "install/package_installer.h"
#include "local/file_io.h"
#include "local/text_codec.h"

#include "install_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace km::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// The leading digit picks the folder, except that upper-case AAX in the name wins over it:
// 2MACAAX.qxp3 goes to staging although 2 alone means the VST folder. The match is case-sensitive,
// so 1aax.qxp3 is an ordinary archive that follows its 1.
TEST(Destination, ChosenFromTheArchiveName) {
    Folders f;
    f.content = "/c";
    f.components = "/au";
    f.vst = "/vst";
    f.applications = "/apps";
    f.staging = "/staging";
    struct Case {
        const char* name;
        // nullopt means the archive has no destination, which is a valid state and not an error:
        // such a package is still read through, but its files are not written.
        std::optional<std::string> folder;
        bool aax;
    };
    const Case cases[] = {
        {"0SD.qxp3", "/c", false},
        {"1MACAUX.qxp3", "/au", false},
        {"2MACVST.qxp3", "/vst", false},
        {"3MACAPP.qxp3", "/apps", false},
        {"4DOCS.qxp3", "/c", false},
        {"2MACAAX.qxp3", "/staging", true},
        {"AAX.qxp3", "/staging", true},
        {"1aax.qxp3", "/au", false},
        {"7EXTRA.qxp3", std::nullopt, false},
        {"x0.qxp3", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(destinationFolder(f, c.name), c.folder) << c.name;
        EXPECT_EQ(isAaxArchive(c.name), c.aax) << c.name;
    }
}

// The manifest gives .DS_Store 20 bytes, yet the data area holds b directly after a. If the
// skipped line used up its size, Sub/b.txt would be read 20 bytes too late and fail to inflate.
// The manifest also ends its lines with CR LF, and the CR must not become part of a size.
TEST_F(PackageInstallerTest, FinderStoreTakesNoDataAndLogIsExact) {
    const std::string a = zlibStream("first file");
    const std::string b = zlibStream("second one!!");
    const std::string lineA = "a.txt~" + std::to_string(a.size());
    const std::string lineB = "Sub/b.txt~" + std::to_string(b.size());
    ASSERT_TRUE(install("0SD.qxp3", rawArchive(lineA + "\r\n.DS_Store~20\r\n" + lineB + "\r\n", a + b)));
    EXPECT_EQ(content("a.txt"), "first file");
    EXPECT_EQ(content("Sub/b.txt"), "second one!!");
    EXPECT_EQ(filesBelow(folders_.content), (std::vector<std::string>{"Sub/b.txt", "a.txt"}));
    // ElementsAre compares the entire log, with the blank line at its start and end, so an added,
    // dropped or reordered line fails here.
    EXPECT_THAT(logLines(),
                ElementsAre("", "Processing [" + archivePath_ + "]", "Decompress " + lineA,
                            "Installing [" + folders_.content + "/a.txt]", "Decompress .DS_Store~20",
                            "Skipped finder store file", "Decompress " + lineB,
                            "Installing [" + folders_.content + "/Sub/b.txt]", "Installation Completed", ""));
    EXPECT_EQ(reporter_.errors(), "");
    // The reporter's last action is also the text that follows the @ in an installation error,
    // which is why its exact wording matters.
    EXPECT_EQ(reporter_.lastAction(), "Saving " + folders_.content + "/Sub/b.txt");
}

// The skip recognises .DS_Store after a slash but not after a backslash. The backslash still
// becomes a folder separator in the target path, so the result is a file that carries the skipped
// name.
TEST_F(PackageInstallerTest, BackslashFinderStoreIsInstalledAsAFile) {
    ASSERT_TRUE(install("0SD.qxp3", {{"Folder\\.DS_Store", "backslash"}, {"Other/.DS_Store", ""}}));
    EXPECT_EQ(content("Folder/.DS_Store"), "backslash");
    EXPECT_EQ(filesBelow(folders_.content), (std::vector<std::string>{"Folder/.DS_Store"}));
}

// An extension is what follows the last dot of the file name, and that part alone is put in lower
// case: Archive.tar.GZ becomes Archive.tar.gz. The dot in Sounds.Dir belongs to a folder, so
// README counts as having no extension and the folder keeps its capitals.
TEST_F(PackageInstallerTest, ExtensionRules) {
    ASSERT_TRUE(install("4DOCS.qxp3", {{"Docs/Manual.PDF", "pdf"},
                                       {"Extras/Pack.ZIP", "zip"},
                                       {"Sounds/Kick.WAV", "wav"},
                                       {"Sounds.Dir/README", "readme"},
                                       {"Archive.tar.GZ", "gz"}}));
    EXPECT_EQ(filesBelow(folders_.content),
              (std::vector<std::string>{"Archive.tar.gz", "Docs/Manual.pdf", "Sounds.Dir/README",
                                        "Sounds/Kick.wav"}));
    EXPECT_EQ(content("Docs/Manual.pdf"), "pdf");
    const auto lines = logLines();
    EXPECT_THAT(lines, Contains("Ignoring ZIP file"));
    EXPECT_THAT(lines, Contains("Installing [" + folders_.content + "/Docs/Manual.pdf]"));
    // The ignored entry must not get an Installing line either; the path is spelled with .zip
    // because that is how it would be logged after the extension change.
    EXPECT_THAT(lines, Not(Contains("Installing [" + folders_.content + "/Extras/Pack.zip]")));
}

TEST_F(PackageInstallerTest, SoundProfileOnlyFromTheSoundArchive) {
    ASSERT_TRUE(install("1MACAUX.qxp3", {{"KV3.INI", "plug-in"}, {"Korvane.component/Info.plist", "i"}}));
    EXPECT_FALSE(pathExists(folders_.components + "/KV3.ini"));
    EXPECT_TRUE(fileExists(folders_.components + "/Korvane.component/Info.plist"));
    EXPECT_THAT(logLines(), Contains("Ignored sound profile [1macaux.qxp3]"));

    ASSERT_TRUE(install("0sd.qxp3", {{"KV3.INI", "sounds"}}));
    EXPECT_EQ(content("KV3.ini"), "sounds");
    ASSERT_TRUE(install("0SD.qxp3", {{"Profiles/kv3.ini", "upper-case archive name"}}));
    EXPECT_EQ(content("Profiles/kv3.ini"), "upper-case archive name");
}

TEST_F(PackageInstallerTest, ArchiveWithoutDestinationInflatesButWritesNothing) {
    const std::vector<ArchiveFile> files = {{"a.txt", "a"}, {"b/c.txt", "c"}};
    ASSERT_TRUE(install("7EXTRA.qxp3", files));
    const auto lines = logLines();
    // Six lines are the blank one, Processing, two Decompress lines, Installation Completed and
    // the closing blank. An Installing line would raise the count.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2].rfind("Decompress a.txt~", 0), 0u);
    EXPECT_EQ(lines[3].rfind("Decompress b/c.txt~", 0), 0u);
    EXPECT_EQ(lines[4], "Installation Completed");
    for (const std::string& folder :
         {folders_.content, folders_.components, folders_.vst, folders_.applications}) {
        EXPECT_EQ(filesBelow(folder), std::vector<std::string>{}) << folder;
    }
    // The one file in staging is the archive itself, put there by install().
    EXPECT_EQ(filesBelow(folders_.staging), std::vector<std::string>{"7EXTRA.qxp3"});

    // Entries are still inflated, so a corrupt one still fails the package.
    std::string bytes = buildArchive(files);
    // A zlib stream ends with a four-byte Adler-32 checksum, so the third byte from the end lies
    // in the checksum of the last entry. The data before it stays intact, and the failure shows
    // that the stream is inflated to its end and verified even when the result is thrown away.
    bytes[bytes.size() - 3] = static_cast<char>(bytes[bytes.size() - 3] ^ 0xFF);
    EXPECT_FALSE(install("7EXTRA.qxp3", bytes));
}

// A stream that does not inflate costs its own file and the package's success, but the entries
// after it are still installed. That works because the next entry is located by the size in the
// manifest and not by where inflating stopped.
TEST_F(PackageInstallerTest, EntryLevelFailuresKeepLaterEntriesInStep) {
    const std::string good = zlibStream("good contents");
    std::string corrupt = zlibStream("corrupt contents here");
    // Bytes 0 and 1 are the zlib header, so byte 5 lies in the compressed data. Damaging the
    // header instead would test a different check.
    corrupt[5] = static_cast<char>(corrupt[5] ^ 0x5A);
    // Ten bytes are taken and the manifest announces ten, so the entry is consistent with the
    // archive; it is the stream itself that runs out before its end mark.
    const std::string early = zlibStream("a stream cut short before its end").substr(0, 10);
    const std::string withDict = zlibStreamWithDictionary("dictionary dictionary");

    struct Case {
        const char* name;
        std::string stream;
        const char* message;
    };
    const Case cases[] = {
        {"corrupt", corrupt, "data error"},
        {"ends early", early, "buffer error"},
        {"preset dictionary", withDict, "need dictionary"},
    };
    for (const Case& c : cases) {
        // Without a fresh folder, good.txt from the previous case would satisfy the check below
        // even if this case had not written it.
        removeTree(folders_.content);
        log_.open(root_ + "/log.txt");
        reporter_ = RecordingReporter();
        const std::string manifest =
            "bad.txt~" + std::to_string(c.stream.size()) + "\ngood.txt~" + std::to_string(good.size());
        EXPECT_FALSE(install("0SD.qxp3", rawArchive(manifest, c.stream + good))) << c.name;
        EXPECT_EQ(content("good.txt"), "good contents") << c.name;
        EXPECT_FALSE(pathExists(folders_.content + "/bad.txt")) << c.name;
        const std::string message = std::string("Decompression error! ") + c.message;
        EXPECT_THAT(logLines(), Contains(message)) << c.name;
        // The package failed, and its last lines say so.
        const std::vector<std::string> lines = logLines();
        EXPECT_THAT(lines, Not(Contains("Installation Completed"))) << c.name;
        // The summary is the last line but one because a blank line closes the log here. An
        // installation error, by contrast, is itself the last line.
        EXPECT_EQ(lines.end()[-2], "Installation Failed: 1 entry did not decompress") << c.name;
        // The reporter receives the error of the entry, not the summary that the log ends with.
        EXPECT_EQ(reporter_.errors(), "\r\n[0SD.qxp3] " + message) << c.name;
    }
}

// These errors stop the package at once, unlike a stream that does not inflate. The text after the
// @ shows how far it got: faults in the manifest length or the announced total are found at Check
// manifest, while a bad single size is found when its own entry is reached.
TEST_F(PackageInstallerTest, InstallationErrorsEndThePackage) {
    const std::string s = zlibStream("x");
    const std::string n = std::to_string(s.size());
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
        std::string lastAction;
    };
    // A third argument to rawArchive replaces the true manifest length, here by 400, 0 or -1. In
    // the size cases the data area holds two streams where the sizes are to pass the first check;
    // "size past end" announces 2n bytes but supplies n, and is therefore refused before "a" is
    // written.
    const Case cases[] = {
        {"manifest length past end", rawArchive("a~" + n, s, 400), "Stream read error", "Check manifest"},
        {"manifest length zero", rawArchive("", s, 0), "Stream read error", "Check manifest"},
        {"manifest length negative", rawArchive("a~1", s, -1), "Stream read error", "Check manifest"},
        {"shorter than a length", std::string("\x01", 1), "Stream read error", "Check manifest"},
        {"size zero", rawArchive("a~" + n + "\nb~0\nc~" + n, s + s), "Stream read error", "Decompress b~0"},
        {"size negative", rawArchive("a~" + n + "\nb~-2", s + s), "Stream read error", "Decompress b~-2"},
        // Refused before any entry: the data area lacks bytes the manifest announces.
        {"size past end", rawArchive("a~" + n + "\nb~" + n, s), "Stream read error", "Check manifest"},
        {"size not a number", rawArchive("a~" + n + "\nx.wav~12abc", s + s),
         "'12abc' is not a valid integer value", "Decompress x.wav~12abc"},
    };
    for (const Case& c : cases) {
        reporter_ = RecordingReporter();
        log_.open(root_ + "/log.txt");
        EXPECT_FALSE(install("0SD.qxp3", c.bytes)) << c.name;
        const std::string text = "Installation Error: " + c.message + " @" + c.lastAction;
        const auto lines = logLines();
        EXPECT_EQ(lines.back(), text) << c.name;
        EXPECT_THAT(lines, Not(Contains("Installation Completed"))) << c.name;
        EXPECT_EQ(reporter_.errors(), "\r\n[0SD.qxp3] " + text) << c.name;
    }
    // Entries before the failing one stay installed.
    EXPECT_EQ(content("a"), "x");
    // The folder is not cleared between the cases, so this covers them together: c follows b~0 in
    // its manifest and would exist if reading had gone on past the bad size.
    EXPECT_FALSE(pathExists(folders_.content + "/c"));
}

// LoadAddon is called directly because install() would first create the archive. The reporter is
// given the file name in brackets, while the error text holds the full path.
TEST_F(PackageInstallerTest, MissingArchiveIsAnInstallationError) {
    PackageInstaller installer(context());
    const std::string path = folders_.staging + "/1MISSING.qxp3";
    EXPECT_FALSE(installer.LoadAddon(path));
    const std::string text =
        "Installation Error: Cannot open file \"" + path + "\". No such file or directory @Initialize";
    EXPECT_EQ(logLines().back(), text);
    EXPECT_EQ(reporter_.errors(), "\r\n[1MISSING.qxp3] " + text);
}

TEST_F(PackageInstallerTest, LineWithoutTildeTargetsTheFolderItself) {
    // The whole line is the size text; the stream is padded to that size.
    std::string stream = zlibStream("data");
    // The stream of four letters is far shorter than 42 bytes, so this only appends. The padding
    // after the end of the stream is tolerated: the package gets as far as writing before it
    // fails.
    stream.resize(42, 'p');
    EXPECT_FALSE(install("0SD.qxp3", rawArchive("42", stream)));
    const std::string last = logLines().back();
    const std::string tail = " @Saving " + folders_.content + "/";
    // Just the start and the end are compared, which leaves out the system's own error text
    // between them.
    EXPECT_EQ(last.rfind("Installation Error: Cannot write file \"" + folders_.content + "/\".", 0), 0u)
        << last;
    EXPECT_EQ(last.substr(last.size() - tail.size()), tail) << last;
    EXPECT_EQ(filesBelow(folders_.content), std::vector<std::string>{});
}

// A path is refused when one of its components is exactly "..", with backslashes counted as
// separators; ..x and x.. are ordinary names. The content folder lies directly in home, so both
// ../x and a/../../x would land at home/x. A refusal is logged but does not fail the package.
TEST_F(PackageInstallerTest, ParentComponentsAreRefused) {
    const std::string outside = root_ + "/home/x";
    ASSERT_TRUE(install("0SD.qxp3", {{"../x", "escape"},
                                     {"a/../../x", "escape"},
                                     {"..\\x", "escape"},
                                     {"ok/..x", "fine"},
                                     {"ok/x..", "fine"}}));
    EXPECT_FALSE(pathExists(outside));
    // Listing the whole home folder catches an escape to a place other than the expected one. The
    // archive shows up because the staging folder is in home too.
    EXPECT_EQ(filesBelow(root_ + "/home"),
              (std::vector<std::string>{"Content/ok/..x", "Content/ok/x..",
                                        "Library/Application Support/KorvaneInstall/"
                                        "0SD.qxp3"}));
    const auto lines = logLines();
    // The path is logged as it was joined, with its .. unresolved, so the log shows what the
    // manifest asked for.
    EXPECT_THAT(lines, Contains("Path Error [" + folders_.content + "/../x]"));
    EXPECT_THAT(lines, Contains("Path Error [" + folders_.content + "/a/../../x]"));
}

// A regular file stands where the folder would go, so the folder cannot be created. The entry is
// skipped with a Path Error, and neither the result nor the reporter shows a failure.
TEST_F(PackageInstallerTest, FolderThatCannotBeMadeIsNoFailure) {
    ASSERT_TRUE(makeDirs(folders_.content));
    writeFileAtomic(folders_.content + "/blocker", "a file, not a folder");
    ASSERT_TRUE(install("0SD.qxp3", {{"blocker/x.txt", "x"}, {"y.txt", "y"}}));
    EXPECT_THAT(logLines(), Contains("Path Error [" + folders_.content + "/blocker/x.txt]"));
    EXPECT_EQ(content("y.txt"), "y");
    EXPECT_EQ(reporter_.errors(), "");
}

TEST_F(PackageInstallerTest, KeepsFilesAndLinksInTheWayAsideWithoutFollowing) {
    ASSERT_TRUE(makeDirs(folders_.content + "/Sub"));
    const std::string outside = root_ + "/outside.txt";
    writeFileAtomic(outside, "must stay");
    // If the installer opened this path for writing, the data would pass through the link into
    // outside.txt, a file beyond its folders.
    ASSERT_EQ(::symlink(outside.c_str(), (folders_.content + "/Sub/link.txt").c_str()), 0);
    writeFileAtomic(folders_.content + "/Sub/old.txt", "old version");
    writeFileAtomic(folders_.content + "/Sub/stale.txt", "not in the new manifest");
    // Nothing is recorded: every file at a product path is the user's.
    ASSERT_TRUE(install("0SD.qxp3", {{"Sub/link.txt", "new"}, {"Sub/old.txt", "new version"}}));
    EXPECT_EQ(readWholeFile(outside), "must stay");
    struct stat info {};
    // lstat looks at the name itself; stat would follow a link and report a regular file even if
    // the link were still there.
    ASSERT_EQ(::lstat((folders_.content + "/Sub/link.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(content("Sub/link.txt"), "new");
    EXPECT_EQ(content("Sub/old.txt"), "new version");
    EXPECT_EQ(content("Sub/stale.txt"), "not in the new manifest");
    // The link was renamed as the link, the file with its bytes.
    EXPECT_EQ(std::filesystem::read_symlink(folders_.content + "/Sub/link.txt.korvane-save").string(),
              outside);
    EXPECT_EQ(content("Sub/old.txt.korvane-save"), "old version");
    EXPECT_THAT(logLines(), Contains("Kept [" + folders_.content + "/Sub/old.txt] as [" + folders_.content +
                                     "/Sub/old.txt.korvane-save]"));
    // Both kept files are in one folder and share a single notice, with the home folder shortened
    // to ~.
    ASSERT_EQ(reporter_.notices().size(), 1u);
    EXPECT_EQ(reporter_.notices()[0].packageId, "0SD");
    EXPECT_EQ(reporter_.notices()[0].kind, NoticeKind::Kept);
    EXPECT_EQ(reporter_.notices()[0].text,
              "Kept 2 files of yours beside the new ones as NAME.korvane-save in ~/Content/Sub.");
    // No temporary file is left beside the targets.
    EXPECT_EQ(filesBelow(folders_.content + "/Sub"),
              (std::vector<std::string>{"link.txt", "link.txt.korvane-save", "old.txt",
                                        "old.txt.korvane-save", "stale.txt"}));

    // The same install again finds its own bytes there and writes nothing.
    struct stat before {};
    ASSERT_EQ(::stat((folders_.content + "/Sub/old.txt").c_str(), &before), 0);
    reporter_ = RecordingReporter();
    ASSERT_TRUE(install("0SD.qxp3", {{"Sub/link.txt", "new"}, {"Sub/old.txt", "new version"}}));
    ASSERT_EQ(::stat((folders_.content + "/Sub/old.txt").c_str(), &info), 0);
    // A write goes to a temporary file that is renamed over the target, which gives the name a new
    // inode. The same inode therefore proves that the file was left alone, which equal contents
    // could not.
    EXPECT_EQ(info.st_ino, before.st_ino);
    EXPECT_TRUE(reporter_.notices().empty());
    EXPECT_THAT(logLines(), Contains("Unchanged [" + folders_.content + "/Sub/old.txt]"));
}

// A write cut by a crash leaves its temporary file beside the target; the
// next install of the package clears the folders it writes into of them, and
// touches nothing else.
TEST_F(PackageInstallerTest, LeftoverTemporaryFilesOfACrashedWriteAreRemovedFromTheFoldersWrittenInto) {
    const std::string sub = folders_.content + "/Sub";
    const std::string other = folders_.content + "/Other";
    ASSERT_TRUE(makeDirs(sub + "/Deeper"));
    ASSERT_TRUE(makeDirs(other));
    // The same leftover is planted in three folders. Sub and Sub/Deeper each receive a file and
    // are cleared; Other receives none, so its leftover stays.
    for (const std::string& folder : {sub, sub + "/Deeper", other})
        writeFileAtomic(folder + "/.km0123456789ab.tmp", "cut short");
    // This name shares the .tmp ending but not the .km start, so a cleanup that matched by ending
    // alone would delete a user's file.
    writeFileAtomic(sub + "/notes.tmp", "the user's");
    ASSERT_TRUE(install("0SD.qxp3", {{"Sub/a.txt", "a"}, {"Sub/Deeper/b.txt", "b"}}));
    EXPECT_EQ(filesBelow(sub), (std::vector<std::string>{"Deeper/b.txt", "a.txt", "notes.tmp"}));
    EXPECT_EQ(filesBelow(other), (std::vector<std::string>{".km0123456789ab.tmp"}));
}

TEST_F(PackageInstallerTest, ExecutablesBelowContentsMacOS) {
    const std::string exe = folders_.components + "/Korvane.component/Contents/MacOS/Korvane";
    ASSERT_TRUE(makeDirs(folders_.components + "/Korvane.component/Contents/MacOS"));
    writeFileAtomic(exe, "old", 0600);
    // The mode given at creation can be reduced by the umask; chmod sets it exactly. The old file
    // must start without execute bits to show that the new one does not inherit its mode.
    ASSERT_EQ(::chmod(exe.c_str(), 0600), 0);
    ASSERT_TRUE(install("1MACAUX.qxp3", {{"Korvane.component/Contents/MacOS/Korvane", "binary"},
                                         {"Korvane.component/Contents/Info.plist", "plist"}}));
    struct stat info {};
    ASSERT_EQ(::stat(exe.c_str(), &info), 0);
    // The mask removes the file type but keeps the set-id and sticky bits, so the comparison also
    // fails if one of those is set.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((folders_.components + "/Korvane.component/Contents/Info.plist").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0u);
    const auto lines = logLines();
    const auto installing = std::find(lines.begin(), lines.end(), "Installing [" + exe + "]");
    // This has to stop the test on failure, since the next line dereferences the position after
    // the one found.
    ASSERT_NE(installing, lines.end());
    EXPECT_EQ(*(installing + 1), "Adjusted permissions");
    // One count for two entries: Info.plist lies in Contents but not in Contents/MacOS and gets no
    // permission change.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Adjusted permissions"), 1);
}

// Noise does not shrink, so its stream is longer than its 70000 bytes. The manifest size counts
// stream bytes, and the file must get the length of the inflated data instead.
TEST_F(PackageInstallerTest, IncompressibleEntryKeepsItsExactLength) {
    const std::string bytes = noise(70000, 12345);
    ASSERT_TRUE(install("2MACVST.qxp3", buildArchive({{"noise.bin", bytes}}, 0)));
    EXPECT_EQ(readWholeFile(folders_.vst + "/noise.bin"), bytes);
}

TEST_F(PackageInstallerTest, Utf16ManifestAndLongLastAction) {
    const std::string s = zlibStream("k");
    std::string longName;
    for (int i = 0; i < 30; ++i) {
        longName += "folder" + std::to_string(i % 10) + "ab/";
    }
    // Thirty folders of 10 characters plus "file" make 304, and with "Decompress " in front the
    // step text is 315 characters, well above the 255 that are kept.
    longName += "file";
    const std::string manifest =
        "K\xC3\xA4se.txt~" + std::to_string(s.size()) + "\n" + longName + "~" + std::to_string(s.size());
    // The manifest is UTF-16 with a byte order mark, but file names are written as UTF-8. The
    // sizes in it still count bytes of the data area, which the encoding does not touch.
    ASSERT_TRUE(install("3APP.qxp3", rawArchive(encodeWithMark(manifest, TextEncoding::Utf16LE), s + s)));
    EXPECT_EQ(readWholeFile(folders_.applications + "/K\xC3\xA4se.txt"), "k");
    // The log shows the step text as the reporter holds it.
    const std::string cut = ("Decompress " + longName).substr(0, 255);
    // Contains looks for a line equal to the cut text, so the size after the tilde must be gone as
    // well.
    EXPECT_THAT(logLines(), Contains(cut));
}

TEST_F(PackageInstallerTest, AaxBundlesAreCopiedAfterTheEntries) {
    ASSERT_TRUE(install("2MACAAX.qxp3", {{"Korvane.aaxplugin/Contents/MacOS/Korvane", "k"},
                                         {"blendQ6.aaxplugin/Contents/MacOS/blendQ6", "b"}}));
    // Both bundles go through one privileged command, so the user is asked once for the package.
    ASSERT_EQ(runner_.calls().size(), 1u);
    EXPECT_EQ(readWholeFile(folders_.aaxSystem + "/Korvane.aaxplugin/Contents/MacOS/Korvane"), "k");
    EXPECT_EQ(readWholeFile(folders_.aaxSystem + "/blendQ6.aaxplugin/Contents/MacOS/blendQ6"), "b");
    const auto lines = logLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(lines.end() - 4, lines.end()),
                ElementsAre("Copying AAX to system folder...", "...Done", "Installation Completed", ""));
}

TEST_F(PackageInstallerTest, FailedAaxCopyIsAnInstallationError) {
    // Without blendQ6 the first bundle is copied, then the second copy fails.
    EXPECT_FALSE(install("2MACAAX.qxp3", {{"Korvane.aaxplugin/Contents/MacOS/Korvane", "k"}}));
    EXPECT_TRUE(fileExists(folders_.aaxSystem + "/Korvane.aaxplugin/Contents/MacOS/Korvane"));
    // The message names Korvane although it is the blendQ6 copy that fails. The copy sets no last
    // action of its own, so the text after the @ is still the last file saved to staging.
    const std::string text = "Installation Error: Could not install Korvane AAX Plugin! @Saving " +
                             folders_.staging + "/Korvane.aaxplugin/Contents/MacOS/Korvane";
    auto lines = logLines();
    // What the copy said goes to the installer's log, between its step and the error.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), text);
    // The rest of the line is whatever cp printed, which differs between systems, so just its
    // start is compared.
    EXPECT_TRUE((lines.end() - 2)->starts_with("Privileged command output [cp: ")) << *(lines.end() - 2);
    EXPECT_EQ(*(lines.end() - 3), "Copying AAX to system folder...");
    EXPECT_EQ(reporter_.errors(), "\r\n[2MACAAX.qxp3] " + text);

    // A cancelled prompt fails the same way.
    runner_.refuse = true;
    reporter_ = RecordingReporter();
    EXPECT_FALSE(install("2MACAAX.qxp3", {{"Korvane.aaxplugin/Info.plist", "i"}}));
    EXPECT_EQ(reporter_.errors(),
              "\r\n[2MACAAX.qxp3] Installation Error: Could not install Korvane AAX Plugin! "
              "@Saving " +
                  folders_.staging + "/Korvane.aaxplugin/Info.plist");
}

// The copy depends on whether at least one entry was inflated, not on whether a file was written.
// With the sole entry corrupt the command is not run at all.
TEST_F(PackageInstallerTest, AaxCopyNeedsOneInflatedEntry) {
    std::string corrupt = zlibStream("bundle");
    corrupt[3] = static_cast<char>(corrupt[3] ^ 0x33);
    EXPECT_FALSE(install("2MACAAX.qxp3",
                         rawArchive("Korvane.aaxplugin/x~" + std::to_string(corrupt.size()), corrupt)));
    EXPECT_TRUE(runner_.calls().empty());

    // A refused entry still counts as inflated.
    runner_.refuse = true;
    // The package fails here because the runner refuses, not because of the path. The call is
    // recorded even so, which is what the next line relies on.
    EXPECT_FALSE(install("2MACAAX.qxp3", {{"../outside", "x"}}));
    EXPECT_EQ(runner_.calls().size(), 1u);
}

TEST_F(PackageInstallerTest, MonoTwinsOfStereoSamples) {
    // The length is given because the data starts with a zero byte, which would end a plain C
    // string. The twin keeps the first two bytes of every group of four: 00 01 of the first and 04
    // 05 of the second.
    const std::string stereo("\x00\x01\x02\x03\x04\x05\x06\x07", 8);
    ASSERT_TRUE(install("0SD.qxp3", {{"Drums/Snare _s CS Hit.wav", stereo}, {"A CS _s.wav", stereo}}));
    EXPECT_EQ(content("Drums/Snare _c Hit.wav"), std::string("\x00\x01\x04\x05", 4));
    EXPECT_EQ(content("A _c.wav"), std::string("\x00\x01\x04\x05", 4));
    EXPECT_THAT(logLines(), Contains("Extracting Snare _s CS Hit.wav..."));
    EXPECT_EQ(reporter_.lastAction(), "CSTOCM [" + folders_.content + "/A CS _s.wav]");

    // A second install, nothing recorded: the edited twin and the stereo file
    // that is not the new one are the user's, kept aside; the new twin is made.
    writeFileAtomic(folders_.content + "/Drums/Snare _c Hit.wav", "edited twin");
    log_.open(root_ + "/log.txt");
    // Twenty bytes form five groups, so the twin is the ten bytes "chgesteoat".
    const std::string changed = "changed stereo data!";
    ASSERT_TRUE(install("0SD.qxp3", {{"Drums/Snare _s CS Hit.wav", changed}}));
    EXPECT_EQ(content("Drums/Snare _c Hit.wav"), monoSamples(changed));
    EXPECT_EQ(content("Drums/Snare _c Hit.wav.korvane-save"), "edited twin");
    EXPECT_EQ(content("Drums/Snare _s CS Hit.wav.korvane-save"), stereo);
    EXPECT_THAT(logLines(), Contains("Extracting Snare _s CS Hit.wav..."));

    // Once more: stereo file and twin hold the new bytes, nothing is written.
    log_.open(root_ + "/log.txt");
    ASSERT_TRUE(install("0SD.qxp3", {{"Drums/Snare _s CS Hit.wav", changed}}));
    EXPECT_THAT(logLines(), Not(Contains("Extracting Snare _s CS Hit.wav...")));
    // The plain save name is already taken from the second install, so a further kept copy would
    // need a numbered one. Its absence shows that the twin was recognised as current and not moved
    // aside.
    EXPECT_FALSE(pathExists(folders_.content + "/Drums/Snare _c Hit.wav.korvane-save-2"));
}

// The stereo file is written before its twin is tried, so it stays when the twin fails, while the
// entries after it are not reached. An empty file has no pair to keep, and 5 bytes leave a last
// group of one.
TEST_F(PackageInstallerTest, MonoTwinFailuresEndThePackage) {
    struct Case {
        const char* name;
        std::string path;
        std::string contents;
        std::string message; // empty: a file error naming the twin
    };
    const Case cases[] = {
        {"empty", "e _s CS .wav", "", "Stream read error"},
        {"4k + 1 bytes", "f _s CS .wav", "12345", "Stream read error"},
        {"twin folder missing", "Kit _s/Tom CS 2.wav", "1234", ""},
    };
    for (const Case& c : cases) {
        reporter_ = RecordingReporter();
        log_.open(root_ + "/log.txt");
        EXPECT_FALSE(install("0SD.qxp3", {{c.path, c.contents}, {"after.txt", "x"}})) << c.name;
        const std::string target = folders_.content + "/" + c.path;
        const std::string last = logLines().back();
        if (!c.message.empty()) {
            EXPECT_EQ(last, "Installation Error: " + c.message + " @CSTOCM [" + target + "]") << c.name;
        } else {
            EXPECT_NE(last.find("Kit _c/Tom 2.wav"), std::string::npos) << last;
            // Eleven is the length of " @CSTOCM [" plus the closing bracket.
            EXPECT_EQ(last.substr(last.size() - target.size() - 11), " @CSTOCM [" + target + "]") << last;
        }
        EXPECT_TRUE(fileExists(target)) << c.name;
        EXPECT_FALSE(pathExists(folders_.content + "/after.txt")) << c.name;
    }
    // The three cases share the folder, so this is their sum: three stereo files and no twin,
    // whole or partial.
    EXPECT_EQ(filesBelow(folders_.content),
              (std::vector<std::string>{"Kit _s/Tom CS 2.wav", "e _s CS .wav", "f _s CS .wav"}));
}

} // namespace
} // namespace km::test

namespace km::test {
namespace {

TEST_F(PackageInstallerTest, WriteErrorStopsBeforeTheNextEntryIsReported) {
    // A folder with contents where a file should go: the rename fails.
    ASSERT_TRUE(makeDirs(folders_.content + "/Sub/inner"));
    const std::vector<ArchiveFile> files = {{"first.txt", "1"}, {"Sub", "blocked"}, {"after.txt", "a"}};
    EXPECT_FALSE(install("0SD.qxp3", files));
    const auto lines = logLines();
    const std::string target = folders_.content + "/Sub";
    EXPECT_EQ(lines.back().rfind("Installation Error: Cannot write file \"" + target + "\".", 0), 0u)
        << lines.back();
    // Nine is the length of " @Saving ".
    EXPECT_EQ(lines.back().substr(lines.back().size() - target.size() - 9), " @Saving " + target);
    EXPECT_EQ(*(lines.end() - 2), "Installing [" + target + "]");
    // Not even a Decompress line may name after.txt. If entries were read ahead while a write was
    // still pending, that line could reach the log before the error.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("after.txt"), std::string::npos) << line;
    }
    EXPECT_EQ(content("first.txt"), "1");
    EXPECT_FALSE(pathExists(folders_.content + "/after.txt"));
    // filesBelow lists files, not folders, so Sub/inner does not appear although it still stands.
    // A temporary file left by the failed rename would.
    EXPECT_EQ(filesBelow(folders_.content), (std::vector<std::string>{"first.txt"}));
}

TEST_F(PackageInstallerTest, LargeAndSmallEntriesInTurn) {
    // Entries above the stream threshold are inflated straight into their
    // file; order, contents and the steps after each write stay the same.
    const std::string big(33 << 20, 'z');
    // The 33 MiB entry stands between small ones, so both changes of method are crossed, and a
    // stereo sample and a second executable after it show that the later steps still follow their
    // own files.
    ASSERT_TRUE(install("1MACAUX.qxp3",
                        {{"a.bin", "small"},
                         {"X.component/Contents/MacOS/big", big},
                         {"b _s CS .wav", "01234567"},
                         {"X.component/Contents/MacOS/small", "exe"}},
                        1));
    EXPECT_EQ(readWholeFile(folders_.components + "/X.component/Contents/MacOS/big").size(), big.size());
    EXPECT_EQ(readWholeFile(folders_.components + "/b _c .wav"), "0145");
    EXPECT_EQ(readWholeFile(folders_.components + "/X.component/Contents/MacOS/small"), "exe");
    std::vector<std::string> steps;
    for (const std::string& line : logLines()) {
        // Decompress lines contain the compressed sizes, which depend on how zlib packs the data,
        // so they are left out of the comparison of steps.
        if (line.rfind("Decompress ", 0) != 0) {
            steps.push_back(line);
        }
    }
    const std::string& c = folders_.components;
    // The order is the point: each "Adjusted permissions" and the "Extracting" line must directly
    // follow the Installing line of its own entry, also for the large file.
    EXPECT_THAT(steps,
                ElementsAre("", "Processing [" + archivePath_ + "]", "Installing [" + c + "/a.bin]",
                            "Installing [" + c + "/X.component/Contents/MacOS/big]", "Adjusted permissions",
                            "Installing [" + c + "/b _s CS .wav]", "Extracting b _s CS .wav...",
                            "Installing [" + c + "/X.component/Contents/MacOS/small]", "Adjusted permissions",
                            "Installation Completed", ""));
}

} // namespace
} // namespace km::test
