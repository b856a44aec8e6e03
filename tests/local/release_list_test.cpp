// The maker's release list as read, and the serial this computer keeps.
#include "local/release_list.h"

#include "local/file_io.h"
#include "testkit/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace km {
namespace {

using ::testing::HasSubstr;

// 64 small hex digits, the length of a SHA-256 in hex. The refusal table shows that 64 capital
// letters do not pass as one.
const std::string kHex(64, 'a');

// The arguments are pasted in as raw JSON, so the caller also picks each value's type: 1 gives a
// number, "\"1\"" a string, and a date has to bring its own quotes.
std::string listText(const std::string& format, const std::string& serial, const std::string& expires,
                     const std::string& packages) {
    return "{\"format\": " + format + ", \"serial\": " + serial + ", \"expires\": " + expires +
           ", \"packages\": " + packages + "}";
}

TEST(ReleaseListTest, ReadsAListAndFindsAnIdentifiersVersion) {
    // The extra member "x" in the package must not stop the read.
    const ReleaseList list =
        parseReleaseList(listText("1", "42", "\"2027-02-01T00:00:00Z\"",
                                  "[{\"id\": \"0SD\", \"version\": \"3.0.4\", \"sha256\": \"" + kHex +
                                      "\", \"size\": 567890, \"x\": 1}]"));
    EXPECT_EQ(list.serial, 42);
    EXPECT_EQ(list.expires, "2027-02-01T00:00:00Z");
    // 2027-02-01 is 20850 days after 1970-01-01, and 20850 * 86400 = 1801440000 seconds.
    EXPECT_EQ(list.expiresAt, 1801440000);
    ASSERT_NE(list.find("0SD", "3.0.4"), nullptr);
    EXPECT_EQ(list.find("0SD", "3.0.4")->size, 567890);
    EXPECT_EQ(list.find("0SD", "3.0.5"), nullptr);
    // Identifiers match by exact case.
    EXPECT_EQ(list.find("0sd", "3.0.4"), nullptr);
    // What releaseListText writes must be readable by parseReleaseList again.
    EXPECT_EQ(parseReleaseList(releaseListText(list)).packages.size(), 1u);
}

TEST(ReleaseListTest, RefusesWhatItCannotRead) {
    const std::string good =
        "[{\"id\": \"A\", \"version\": \"1\", \"sha256\": \"" + kHex + "\", \"size\": 1}]";
    const std::string date = "\"2027-02-01T00:00:00Z\"";
    struct Case {
        std::string text;
        const char* says;
    };
    // After the two broken texts, each case spoils one value of an otherwise good list, so the
    // message can be pinned to it. Packages are counted from 1, and the id follows in brackets
    // when there is one.
    const std::vector<Case> cases = {
        {"{\"format\": 1,", "no JSON text"},
        {"[1]", "no JSON object"},
        {listText("\"1\"", "1", date, good), "names no format"},
        {listText("2", "1", date, good), "its format 2 is not known"},
        {listText("1", "-1", date, good), "has no serial"},
        {listText("1", "1.5", date, good), "has no serial"},
        {listText("1", "1", "\"2027-02-01\"", good), "no expiry date"},
        {listText("1", "1", "\"2027-02-01T00:00:00+01:00\"", good), "no expiry date"},
        {listText("1", "1", "\"2027-13-01T00:00:00Z\"", good), "no expiry date"},
        {listText("1", "1", date, "{}"), "no package list"},
        {listText("1", "1", date,
                  "[{\"id\": \"A\", \"version\": \"1\", \"sha256\": \"" + std::string(64, 'A') +
                      "\", \"size\": 1}]"),
         "package 1 (A) has no SHA-256"},
        {listText("1", "1", date, "[{\"id\": \"A\", \"version\": \"1\", \"sha256\": \"" + kHex + "\"}]"),
         "package 1 (A) has no size"},
        {listText("1", "1", date, "[{\"version\": \"1\", \"sha256\": \"" + kHex + "\", \"size\": 1}]"),
         "package 1 has no id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseReleaseList(c.text);
            // Reached only when nothing was thrown. An exception of another type passes the catch
            // and fails the test by itself.
            ADD_FAILURE() << "read";
        } catch (const ReleaseListError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.says));
        }
    }
    // A fraction of a second and a small z are accepted, and the quarter second does not change
    // the result.
    EXPECT_EQ(parseUtcTimestamp("2027-02-01T00:00:00.250z"), parseUtcTimestamp("2027-02-01T00:00:00Z"));
}

TEST(ReleaseListTest, TheAcceptedSerialIsKeptInTheDataFolder) {
    const test::TempDir data;
    // No file yet is a normal state and gives no serial, while a file that holds no number, as
    // below, throws.
    EXPECT_EQ(acceptedReleaseSerial(data.path()), std::nullopt);
    recordAcceptedReleaseSerial(data.path(), 42);
    EXPECT_EQ(readWholeFile(data.sub("releases.serial")), "42\n");
    EXPECT_EQ(acceptedReleaseSerial(data.path()), 42);
    writeFileAtomic(data.sub("releases.serial"), "forty\n");
    EXPECT_THROW(acceptedReleaseSerial(data.path()), ReleaseListError);
}

} // namespace
} // namespace km
