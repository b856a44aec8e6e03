/*
 * These tests pin down how the record of installed packages is read and compared: which state a
 * recorded and an offered version give together, which package names may be used, and in what
 * order the record lists its packages. The first two work on plain strings, the last on an INI
 * file written to a temporary folder. They share the rule that blanks around a version do not
 * count, since the record cannot store them.
 */
#include "local/install_record.h"

#include "local/file_io.h"
#include "testkit/temp_dir.h"

#include <gtest/gtest.h>

namespace km {
namespace {

TEST(CatalogueStateTest, ComparesRecordedAndOfferedVersionsAsTheRecordStoresThem) {
    struct Case {
        const char* recorded;
        const char* offered;
        // 0 when no version is recorded, 1 when the recorded and the offered version differ, 2
        // when they are equal. The comparison minds case and knows no order, so any difference
        // gives 1.
        int state;
    };
    const Case cases[] = {
        {"", "1.2", 0},
        {"", "", 0},
        {"1.2", "1.2", 2},
        {"1.2", "1.3", 1},
        {"1.2a", "1.2A", 1},
        {"1.2", "", 1},
        // The record cannot hold blanks at either end; inside they count.
        {"1.2", " 1.2 ", 2},
        {"1.2", "\t1.2\r", 2},
        {"", "  ", 0},
        {"1 2", "1  2", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalogueState(c.recorded, c.offered), c.state) << c.recorded << " / " << c.offered;
}

TEST(PackageNameTest, RefusesWhatLeavesTheStagingFolderOrBreaksARecordLine) {
    struct Case {
        // A std::string, because one case holds a zero byte in the middle: "1MAC\0AU" is built
        // with its length, 7, where a plain literal would end after "1MAC".
        std::string id;
        bool plain;
    };
    const Case cases[] = {
        {"2MACVST", true},
        {"00DOCS", true},
        {"1 MACAU", true}, // a blank inside stays
        {"1M\xC3\xA4"
         "C\xF0\x9F\x8E\xB5",
         true}, // letters beyond ASCII
        {"1MACAU.x-y_z", true},
        {"", false},
        {"../1EVIL", false},
        {"1X\\EVIL", false},
        {"1MACAU=evil", false},
        {"[Packages]", false},
        {"1A[", false},
        {"1A]", false},
        {";1MACAU", false},
        {"1MAC;AU", false},
        {"1MAC\nAU", false},
        {"1MAC\rAU", false},
        {"1MAC\tAU", false},
        {std::string("1MAC\0AU", 7), false},
        {"1MAC\x1B"
         "AU",
         false},
        {"1MAC\x7F"
         "AU",
         false},
        {"1MAC\xC2\x85"
         "AU",
         false}, // U+0085, a line break to some readers
        {"1MAC\xC2\xA0"
         "AU",
         true}, // U+00A0 is no control character
        {" 1MACAU", false},
        {"1MACAU ", false},
        {" ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isPlainPackageName(c.id), c.plain) << "[" << c.id << "]";
}

std::string listed(const std::vector<RecordedPackage>& packages) {
    std::string out;
    for (const RecordedPackage& p : packages)
        out += p.id + "=" + p.version + " ";
    return out;
}

TEST(RecordedPackagesTest, ListsTheRecordInFileOrderWithOrWithoutEmptyVersions) {
    test::TempDir home;
    const std::string path = home.sub("installed.dat");
    EXPECT_EQ(listed(recordedPackages(path, EmptyVersions::Keep)), ""); // no record yet
    writeFileAtomic(path, "[General]\nCID=x\n[Packages]\n2VST= 2.0 \n1AU=\nbare line\n0SD=1.0\n2vst=9\n");
    EXPECT_EQ(listed(recordedPackages(path, EmptyVersions::Skip)), "2VST=2.0 0SD=1.0 ");
    EXPECT_EQ(listed(recordedPackages(path, EmptyVersions::Keep)), "2VST=2.0 1AU= 0SD=1.0 ");
    // A folder at the record's path is an error, unlike a missing record, which lists as empty.
    ASSERT_TRUE(makeDirs(home.sub("folder.dat")));
    EXPECT_THROW(recordedPackages(home.sub("folder.dat"), EmptyVersions::Keep), FileError);
}

} // namespace
} // namespace km
