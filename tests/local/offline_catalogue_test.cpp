#include "local/offline_catalogue.h"

#include "bench/support/temp_dir.h"
#include "local/file_io.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace km::test {
namespace {

using ::testing::HasSubstr;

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
    p.descriptionLine = "[I=" + id + "][N=Korvane " + id + "][V=" + version + "][S=3 MB]";
    p.date = "2027-01-02T07:50:00Z";
    return p;
}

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
    ASSERT_EQ(read.packages.size(), 2U);
    EXPECT_TRUE(samePackage(read.packages[0], package("1KORVAU", "1.1.0")));
    EXPECT_TRUE(samePackage(read.packages[1], package("0SD", "2.0.0", false)));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{kOfflineCatalogueName});
}

TEST(OfflineCatalogueTest, AFileOfThisFormatWithFieldsOfALaterOneIsRead) {
    const std::string text = R"({"format": 1, "written_by": "someone", "packages": [
        {"id": "0SD", "name": "Sounds", "version": "1.0.0", "size": "2 MB", "archive_size": 12,
         "sha256": ")" + std::string(64, '0') +
                             R"(", "vouched": true, "manifest_line": "0SD",
         "description_line": "[I=0SD]", "date": "2027-01-01T00:00:00Z", "signature": "later"}]})";
    const OfflineCatalogue read = parseOfflineCatalogue(text, "/usb/k.json");
    ASSERT_EQ(read.packages.size(), 1U);
    EXPECT_EQ(read.packages[0].archiveSize, 12);
    EXPECT_EQ(read.find("0SD"), &read.packages[0]);
    EXPECT_EQ(read.find("0sd"), nullptr);
}

TEST(OfflineCatalogueTest, FilesThatCannotBeUsedAreRefusedNamingTheFileAndWhy) {
    const std::string good = offlineCatalogueText(OfflineCatalogue{{package("0SD", "1.0.0")}});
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
    const std::vector<Case> cases = {
        {"truncated", good.substr(0, good.size() / 2), "Cannot read the offline catalogue \"/usb/k.json\""},
        {"empty", "", "Cannot read the offline catalogue"},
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parseOfflineCatalogue(c.text, "/usb/k.json");
            ADD_FAILURE() << "read";
        } catch (const OfflineCatalogueError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.says));
            EXPECT_THAT(error.what(), HasSubstr("/usb/k.json"));
        }
    }
}

TEST(OfflineCatalogueTest, AFolderWithoutACatalogueIsEmptyForADownloadAndAnErrorForAnInstall) {
    TempDir folder;
    EXPECT_TRUE(readOfflineCatalogueIfAny(folder.path()).packages.empty());
    EXPECT_THROW(readOfflineCatalogue(folder.path()), OfflineCatalogueError);
    writeFileAtomic(offlineCataloguePath(folder.path()), "{");
    EXPECT_THROW(readOfflineCatalogueIfAny(folder.path()), OfflineCatalogueError);
}

} // namespace
} // namespace km::test
