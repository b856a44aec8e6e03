/*
 * Checks the JSON catalogue that lists the packages of an offline download folder: it must read
 * back as written, be refused with a clear message when unusable, and keep its order while an
 * archive is replaced. Sample packages go into an OfflineCatalogue, which is turned into text or
 * written to a folder, then parsed again and compared field by field. Refusals arrive as
 * OfflineCatalogueError and are judged by their text, so the wording of messages is under test
 * too. Tests that write to disk make their own temporary folder, so they share no state and can
 * run in any order.
 */
#include "local/offline_catalogue.h"

#include "local/file_io.h"
#include "testkit/temp_dir.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace km::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Equal arguments give equal packages, so a test can build the expected value afresh instead of
// keeping the one it wrote. The refusal cases below search the written text for these very values,
// such as 5000000000 and the 64 letters 'a', so a change here must be made there too.
OfflinePackage package(const std::string& id, const std::string& version, bool vouched = true) {
    OfflinePackage p;
    p.id = id;
    p.name = "Korvane " + id;
    p.version = version;
    p.size = "3 MB";
    p.archiveSize = 5'000'000'000; // beyond 32 bits
    p.sha256 = std::string(64, 'a');
    p.vouched = vouched;
    p.manifestLine = id;
    // Must begin with [I=id], and the manifest line above must equal the id, or the parser refuses
    // the package.
    p.descriptionLine = "[I=" + id + "][N=Korvane " + id + "][V=" + version + "][S=3 MB]";
    p.date = "2027-01-02T07:50:00Z";
    return p;
}

// One package as the file holds it.
std::string packageJson(const OfflinePackage& p) {
    const std::string text = offlineCatalogueText(OfflineCatalogue{{p}});
    // Searching from the "packages" key skips the brace that opens the whole catalogue and finds
    // the one that opens the package.
    const std::size_t open = text.find('{', text.find("\"packages\""));
    // The last ']' closes the package list; brackets inside the description come earlier. The last
    // '}' before it ends the package, which leaves out the brace that closes the catalogue.
    const std::size_t close = text.rfind('}', text.rfind(']'));
    return text.substr(open, close - open + 1);
}

// Compares all the fields that package() fills in. A field added there needs a comparison here, or
// its loss in writing or reading would go unnoticed.
bool samePackage(const OfflinePackage& a, const OfflinePackage& b) {
    return a.id == b.id && a.name == b.name && a.version == b.version && a.size == b.size &&
           a.archiveSize == b.archiveSize && a.sha256 == b.sha256 && a.vouched == b.vouched &&
           a.manifestLine == b.manifestLine && a.descriptionLine == b.descriptionLine && a.date == b.date;
}

TEST(OfflineCatalogueTest, WhatIsWrittenReadsBackInItsOrderAndNoTemporaryFileStays) {
    TempDir folder;
    OfflineCatalogue written;
    written.put(package("1KORVAU", "1.0.0"));
    written.put(package("0SD", "2.0.0", false));
    written.put(package("1KORVAU", "1.1.0")); // replaces, keeps its place
    writeOfflineCatalogue(folder.path(), written);

    const OfflineCatalogue read = readOfflineCatalogue(folder.path());
    // An ASSERT, since the lines below index the list and must not run when it is shorter.
    ASSERT_EQ(read.packages.size(), 2U);
    EXPECT_TRUE(samePackage(read.packages[0], package("1KORVAU", "1.1.0")));
    // The one package that is not vouched, so both values of the flag make the round trip.
    EXPECT_TRUE(samePackage(read.packages[1], package("0SD", "2.0.0", false)));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{kOfflineCatalogueName});
}

TEST(OfflineCatalogueTest, AFileOfThisFormatWithFieldsOfALaterOneIsRead) {
    // "written_by" and "signature" stand for fields this reader does not know, one beside the
    // package list and one inside a package. Both must be passed over while the format number is
    // still 1.
    const std::string text = R"({"format": 1, "written_by": "someone", "packages": [
        {"id": "0SD", "name": "Sounds", "version": "1.0.0", "size": "2 MB", "archive_size": 12,
         "sha256": ")" + std::string(64, '0') +
                             R"(", "vouched": true, "manifest_line": "0SD",
         "description_line": "[I=0SD]", "date": "2027-01-01T00:00:00Z", "signature": "later"}]})";
    const OfflineCatalogue read = parseOfflineCatalogue(text, "/usb/k.json");
    ASSERT_EQ(read.packages.size(), 1U);
    EXPECT_EQ(read.packages[0].archiveSize, 12);
    // The result points at the element in the list itself, not at a copy, so it is good only as
    // long as that list is unchanged. The next check shows that case matters in an identifier.
    EXPECT_EQ(read.find("0SD"), &read.packages[0]);
    EXPECT_EQ(read.find("0sd"), nullptr);
}

TEST(OfflineCatalogueTest, FilesThatCannotBeUsedAreRefusedNamingTheFileAndWhy) {
    const std::string good = offlineCatalogueText(OfflineCatalogue{{package("0SD", "1.0.0")}});
    // Swaps the first occurrence of `from` in the good text. When `from` is absent, find gives
    // npos and std::string::replace throws, so a change in the writer's spacing or key names fails
    // the test instead of quietly parsing unaltered text.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    };
    // Most rows spoil one thing in a good catalogue, so the refusal can have only that cause.
    // Positions count from 1: in "ends early" the third line is two spaces, the ten characters of
    // "packages" with its quotes, a colon, a space and '[', which makes column 15. "truncated"
    // stops at "(line " because its position depends on the length of the good text.
    const std::vector<Case> cases = {
        {"truncated", good.substr(0, good.size() / 2),
         "Cannot read the offline catalogue \"/usb/k.json\": the text ends before the catalogue does (line "},
        {"empty", "",
         "Cannot read the offline catalogue \"/usb/k.json\": the text ends before the catalogue does"},
        {"ends early", "{\n  \"format\": 1,\n  \"packages\": [",
         "ends before the catalogue does (line 3, column 15)"},
        {"a stray character", "{\n  \"format\": 1,\n  x\"packages\": []}",
         "not valid JSON (line 3, column 3)"},
        {"newer format", replaced("\"format\": 1", "\"format\": 2"), "made by a newer Korvane Manager"},
        {"no format", replaced("\"format\": 1", "\"formats\": 1"), "no format version"},
        {"format as text", replaced("\"format\": 1", "\"format\": \"1\""), "no format version"},
        {"no packages", "{\"format\": 1}", "no package list"},
        {"a field missing", replaced("\"sha256\"", "\"sha-256\""), "lacks the text \"sha256\""},
        {"short digest", replaced(std::string(64, 'a'), std::string(63, 'a')), "no valid SHA-256"},
        {"upper-case digest", replaced(std::string(64, 'a'), std::string(64, 'A')), "no valid SHA-256"},
        {"negative size", replaced("5000000000", "-1"), "no archive size"},
        {"vouched as text", replaced("\"vouched\": true", "\"vouched\": \"yes\""), "whether it is vouched"},
        {"a path for a name", replaced("\"id\": \"0SD\"", "\"id\": \"../0SD\""), "invalid package name"},
        {"listed twice",
         offlineCatalogueText(OfflineCatalogue{{package("0SD", "1.0.0"), package("0SD", "1.0.0")}}),
         "listed twice"},
        // The rows are built from these lines: each must name its own package.
        {"description of another package", replaced("[I=0SD]", "[I=PWN3]"),
         "the description_line of package 0SD does not begin with [I=0SD]"},
        {"description naming a path", replaced("[I=0SD]", "[I=../../../PWN3]"),
         "the description_line of package 0SD does not begin with [I=0SD]"},
        {"description without its identifier", replaced("[I=0SD]", ""), "does not begin with [I=0SD]"},
        {"identifier with more after it", replaced("[I=0SD]", "[I=0SDX]"), "does not begin with [I=0SD]"},
        {"manifest line of another package",
         replaced("\"manifest_line\": \"0SD\"", "\"manifest_line\": \"1SD\""),
         "the manifest_line of package 0SD is not 0SD"},
        {"placing not a list", replaced("\"format\": 1", "\"format\": 1, \"placing\": 3"),
         "the archives being placed are no list"},
        {"placing a listed package",
         replaced("\"format\": 1",
                  "\"format\": 1, \"placing\": [" + packageJson(package("0SD", "2.0.0")) + "]"),
         "package 0SD is listed twice"},
        {"placing two packages",
         replaced("\"format\": 1", "\"format\": 1, \"placing\": [" + packageJson(package("1A", "1")) + ", " +
                                       packageJson(package("1B", "1")) + "]"),
         "being placed are of more than one package"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parseOfflineCatalogue(c.text, "/usb/k.json");
            // Reached only when the parser accepted the text. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "read";
        } catch (const OfflineCatalogueError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.says));
            EXPECT_THAT(error.what(), HasSubstr("/usb/k.json"));
            // The JSON library starts its own messages with this mark; users must get the
            // catalogue's wording instead.
            EXPECT_THAT(error.what(), Not(HasSubstr("json.exception")));
        }
    }
}

TEST(OfflineCatalogueTest, AFolderWithoutACatalogueIsEmptyForADownloadAndAnErrorForAnInstall) {
    TempDir folder;
    EXPECT_TRUE(readOfflineCatalogueIfAny(folder.path()).packages.empty());
    EXPECT_THROW(readOfflineCatalogue(folder.path()), OfflineCatalogueError);
    // A catalogue that is present but broken must not pass for a missing one: even the reader that
    // accepts a folder without a catalogue throws.
    writeFileAtomic(offlineCataloguePath(folder.path()), "{");
    EXPECT_THROW(readOfflineCatalogueIfAny(folder.path()), OfflineCatalogueError);
}

// A folder that is none of ours, however it came about, says what the folder
// should be; a reason of the system is given once.
TEST(OfflineCatalogueTest, AFolderWithoutACatalogueIsNoKorvaneDownloadFolder) {
    TempDir drive;
    makeDirs(drive.sub("empty"));
    makeDirs(drive.sub("other"));
    writeFileAtomic(drive.sub("other/catalog.xml"), "<catalog/>");
    writeFileAtomic(drive.sub("a file"), "text");
    // No path, an empty folder, a folder with foreign files, a plain file and a path below a
    // missing folder all have to give the same sentence.
    for (const std::string& folder : {drive.sub("missing"), drive.sub("empty"), drive.sub("other"),
                                      drive.sub("a file"), drive.sub("missing/deeper")}) {
        SCOPED_TRACE(folder);
        try {
            readOfflineCatalogue(folder);
            ADD_FAILURE() << "read";
        } catch (const OfflineCatalogueError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "\"" + folder + "\" is not a Korvane download folder; make one with download --to");
        }
    }
    // Here something does bear the catalogue's name, but it is a folder. The message therefore
    // names that path and the system's reason; comparing the whole text shows that the reason is
    // not repeated.
    makeDirs(drive.sub("locked/" + std::string(kOfflineCatalogueName)));
    try {
        readOfflineCatalogue(drive.sub("locked"));
        ADD_FAILURE() << "read";
    } catch (const OfflineCatalogueError& error) {
        const std::string path = offlineCataloguePath(drive.sub("locked"));
        EXPECT_EQ(std::string(error.what()),
                  "Cannot read the offline catalogue \"" + path + "\": Is a directory");
    }
}

TEST(OfflineCatalogueTest, AFileOverTheLimitIsRefusedUnread) {
    TempDir folder;
    writeOfflineCatalogue(folder.path(), OfflineCatalogue{{package("0SD", "1.0.0")}});
    // One byte over the limit is the smallest size to refuse. The added bytes are zeros, which are
    // not valid JSON, so a message about the size shows that the size was checked before parsing.
    std::filesystem::resize_file(offlineCataloguePath(folder.path()), kOfflineCatalogueMaxBytes + 1);
    try {
        readOfflineCatalogue(folder.path());
        ADD_FAILURE() << "read";
    } catch (const OfflineCatalogueError& error) {
        EXPECT_THAT(error.what(), HasSubstr("larger than 64 MiB"));
        EXPECT_THAT(error.what(), HasSubstr(offlineCataloguePath(folder.path())));
    }
    // At the limit it is read.
    std::string text = offlineCatalogueText(OfflineCatalogue{{package("0SD", "1.0.0")}});
    // JSON allows spaces after the last brace, so the text reaches exactly the limit and stays
    // valid.
    text.resize(kOfflineCatalogueMaxBytes, ' ');
    writeFileAtomic(offlineCataloguePath(folder.path()), text);
    EXPECT_EQ(readOfflineCatalogue(folder.path()).packages.size(), 1U);
}

TEST(OfflineCatalogueTest, TheCatalogueFileNamedForItsFolderMeansTheFolder) {
    TempDir drive;
    makeDirs(drive.sub("usb"));
    makeDirs(drive.sub("odd/") + kOfflineCatalogueName);
    // This file is never created: the name alone is enough to mean its folder, unless a folder of
    // that name exists, as under "odd".
    const std::string file = drive.sub("usb/") + kOfflineCatalogueName;
    EXPECT_EQ(offlineFolderOf(file), drive.sub("usb"));
    EXPECT_EQ(offlineFolderOf(drive.sub("usb")), drive.sub("usb"));
    EXPECT_EQ(offlineFolderOf(kOfflineCatalogueName), ".");
    // Cutting the path at its last slash would leave an empty string here; the root has to stay
    // "/".
    EXPECT_EQ(offlineFolderOf(std::string("/") + kOfflineCatalogueName), "/");
    // A folder of that name is a folder.
    EXPECT_EQ(offlineFolderOf(drive.sub("odd/") + kOfflineCatalogueName),
              drive.sub("odd/") + kOfflineCatalogueName);
}

// While an archive replaces another, the file names both and lists neither;
// afterwards the new one stands where the old one stood.
TEST(OfflineCatalogueTest, AnArchiveBeingPlacedIsNamedBesideTheOneItReplaces) {
    TempDir folder;
    OfflineCatalogue catalogue{{package("1A", "1"), package("0SD", "1.0.0"), package("2B", "1")}};
    // Takes the listed 0SD out of the packages and puts it in `placing`, followed by its
    // replacement: version 1.0.0 at index 0, 2.0.0 at index 1.
    catalogue.beginPlacing(package("0SD", "2.0.0"));
    writeOfflineCatalogue(folder.path(), catalogue);
    const OfflineCatalogue during = readOfflineCatalogue(folder.path());
    EXPECT_EQ(during.find("0SD"), nullptr);
    ASSERT_EQ(during.placing.size(), 2U);
    EXPECT_TRUE(samePackage(during.placing[0], package("0SD", "1.0.0")));
    EXPECT_TRUE(samePackage(during.placing[1], package("0SD", "2.0.0")));

    // Called on the catalogue that began the placing, not on the one read back. The new 0SD
    // returns to index 1, between 1A and 2B.
    catalogue.endPlacing();
    writeOfflineCatalogue(folder.path(), catalogue);
    const OfflineCatalogue after = readOfflineCatalogue(folder.path());
    EXPECT_TRUE(after.placing.empty());
    // With nothing being placed, the key is left out of the file altogether rather than written as
    // an empty list.
    EXPECT_THAT(readWholeFile(offlineCataloguePath(folder.path())), Not(HasSubstr("placing")));
    ASSERT_EQ(after.packages.size(), 3U);
    EXPECT_TRUE(samePackage(after.packages[1], package("0SD", "2.0.0")));

    // A package new to the folder has no old archive beside it.
    catalogue.beginPlacing(package("3C", "1"));
    EXPECT_EQ(catalogue.placing.size(), 1U);
    catalogue.endPlacing();
    // With no old entry whose place it could take, the new package goes to the end of the list.
    EXPECT_EQ(catalogue.packages.back().id, "3C");
}

} // namespace
} // namespace km::test
