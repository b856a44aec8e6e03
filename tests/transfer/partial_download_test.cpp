// Whether a kept part may be continued: its info file must be whole and name
// the same version and remote file (length and validator) as the availability
// check now shows; otherwise both files are dropped and the download starts
// over. The If-Range of a resumed request carries a strong ETag or else
// Last-Modified, never a weak ETag.
#include "transfer/partial_download.h"

#include "local/file_io.h"
#include "testkit/temp_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace km {
namespace {

// Serves both as the recorded date and as the If-Range value expected when no strong ETag is at
// hand.
const std::string kDate = "Tue, 01 Dec 2026 10:00:00 GMT";

// The length is text, not a number, so that a case can write one such as "1e3" that does not
// parse. An empty ETag or date still gets its line, with nothing after the equals sign.
std::string info(const std::string& version, const std::string& length, const std::string& etag,
                 const std::string& lastModified) {
    return "Version=" + version + "\nLength=" + length + "\nETag=" + etag +
           "\nLast-Modified=" + lastModified + "\n";
}

// Ranges are accepted in every case, so a refusal comes from the length, the validators, the info
// file or the part itself.
RemoteArchive remote(std::int64_t length, const std::string& etag, const std::string& lastModified) {
    RemoteArchive r;
    r.length = length;
    r.etag = etag;
    r.lastModified = lastModified;
    r.acceptsRanges = true;
    return r;
}

class PartialDownloadTest : public test::TempFolderTest {};

TEST_F(PartialDownloadTest, AKeptPartIsContinuedOnlyWhenItsInfoMatchesTheRemoteArchive) {
    struct Case {
        const char* what;
        std::string info;     // written as the info file
        std::size_t kept;     // bytes of the part
        RemoteArchive remote; // what the check shows now
        std::string ifRange;  // empty: dropped, nothing to resume
    };
    // The quotes belong to the ETag's value; a weak one has W/ before them.
    const std::string strong = "\"abc\"";
    // The garbage is built with its size, 12, because it begins with a NUL byte that would end a
    // plain C string at once. The truncated info keeps 16 characters: the 12 of the line
    // "Version=1.0" with its line break, then "Leng", so neither the length nor a validator is
    // left to compare.
    const Case cases[] = {
        {"strong ETag, all the same", info("1.0", "1000", strong, kDate), 400, remote(1000, strong, kDate),
         strong},
        {"Last-Modified only", info("1.0", "1000", "", kDate), 400, remote(1000, "", kDate), kDate},
        {"a weak ETag is never sent", info("1.0", "1000", "W/\"abc\"", kDate), 400,
         remote(1000, "W/\"abc\"", kDate), kDate},
        {"a weak ETag and no date", info("1.0", "1000", "W/\"abc\"", ""), 400, remote(1000, "W/\"abc\"", ""),
         ""},
        {"the same ETag, another length", info("1.0", "1000", strong, kDate), 400,
         remote(1001, strong, kDate), ""},
        {"another ETag", info("1.0", "1000", strong, kDate), 400, remote(1000, "\"abd\"", kDate), ""},
        {"another version", info("0.9", "1000", strong, kDate), 400, remote(1000, strong, kDate), ""},
        {"garbage info", std::string("\x00\xFF\xFE junk\r\n=\n", 12), 400, remote(1000, strong, kDate), ""},
        {"truncated info", info("1.0", "1000", strong, kDate).substr(0, 16), 400, remote(1000, strong, kDate),
         ""},
        {"a length that is no number", info("1.0", "1e3", strong, kDate), 400, remote(1000, strong, kDate),
         ""},
        {"no info file", "", 400, remote(1000, strong, kDate), ""},
        {"an empty part", info("1.0", "1000", strong, kDate), 0, remote(1000, strong, kDate), ""},
        {"a part as long as the archive", info("1.0", "1000", strong, kDate), 1000,
         remote(1000, strong, kDate), ""},
        {"a part longer than the archive", info("1.0", "1000", strong, kDate), 1500,
         remote(1000, strong, kDate), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = dir_ + "/1PKG.qxp3";
        PartialDownload partial(archive);
        writeFileAtomic(partial.dataPath(), std::string(c.kept, 'p'));
        // The case without an info file is picked by its name, since an empty `info` would
        // otherwise be written as an empty file, which is another situation. Renaming that case
        // changes what it tests.
        if (std::string(c.what) != "no info file")
            writeFileAtomic(partial.infoPath(), c.info);
        const std::int64_t have = partial.resumable("1.0", c.remote);
        if (c.ifRange.empty()) {
            // A refusal has to show in three ways: no bytes to continue from, no part and no info
            // file, so nothing stale is left to be appended to.
            EXPECT_EQ(have, 0);
            EXPECT_FALSE(pathExists(partial.dataPath()));
            EXPECT_FALSE(pathExists(partial.infoPath()));
        } else {
            EXPECT_EQ(have, static_cast<std::int64_t>(c.kept));
            // The 400 is written out, so each case that resumes must keep 400 bytes. The range
            // starts at the count of kept bytes because offsets begin at 0: bytes 0 to 399 are
            // there, 400 is the next.
            EXPECT_EQ(partial.rangeHeaders(have),
                      (std::vector<std::string>{"Range: bytes=400-", "If-Range: " + c.ifRange}));
            EXPECT_EQ(readWholeFile(partial.dataPath()), std::string(c.kept, 'p'));
        }
        // All cases share one archive path, so files left by a resumed case would otherwise still
        // lie there for the next one.
        partial.remove();
    }
}

TEST_F(PartialDownloadTest, TheRecordedInfoReadsBackAsTheSameRemoteArchive) {
    PartialDownload partial(dir_ + "/1PKG.qxp3");
    partial.record("2.0", remote(5000, "", kDate));
    writeFileAtomic(partial.dataPath(), std::string(1234, 'p'));
    // A second object on the same path has seen neither the record() call nor the remote archive
    // given to it, so what it accepts must come from the files on disk. With no ETag recorded, the
    // date alone is the validator.
    PartialDownload later(dir_ + "/1PKG.qxp3");
    EXPECT_EQ(later.resumable("2.0", remote(5000, "", kDate)), 1234);
    EXPECT_EQ(later.rangeHeaders(1234),
              (std::vector<std::string>{"Range: bytes=1234-", "If-Range: " + kDate}));
}

} // namespace
} // namespace km
