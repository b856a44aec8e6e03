/*
 * Hashes the same bytes whole, in pieces and from a file, and expects equal digests. One known
 * base64 value ties these comparisons to real SHA-256; it also supplies the valid member for a
 * table of field values that the parser must accept, report as lacking sha-256, or call malformed.
 */
#include "install/archive_sha256.h"

#include "local/file_io.h"
#include "testkit/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace km {
namespace {

// SHA-256("abc"), the standard test vector.
const std::string kAbcBase64 = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";

// Feeds all bytes in one update, as the reference for digests made in pieces or from a file.
Sha256Digest digestOf(const std::string& bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.finish();
}

TEST(Sha256Test, PiecesAndFilesHashLikeTheWhole) {
    EXPECT_EQ(reprDigestValue(digestOf("abc")), "sha-256=:" + kAbcBase64 + ":");
    Sha256 pieces;
    pieces.update("a", 1);
    pieces.update("bc", 2);
    EXPECT_EQ(pieces.finish(), digestOf("abc"));
    // finish() starts the hash over.
    pieces.update("abc", 3);
    EXPECT_EQ(pieces.finish(), digestOf("abc"));
}

class Sha256FileTest : public test::TempFolderTest {};

TEST_F(Sha256FileTest, AFileOrItsFirstBytes) {
    const std::string path = dir_ + "/a.qxp3";
    // At 17 bytes past a multiple of 64, the file also ends inside a SHA-256 block.
    const std::string bytes(3 * 1024 * 1024 + 17, 'q'); // more than one read
    writeFileAtomic(path, bytes);
    EXPECT_EQ(sha256OfFile(path), digestOf(bytes));
    Sha256 prefix;
    prefix.updateFromFile(path, 1000);
    EXPECT_EQ(prefix.finish(), digestOf(bytes.substr(0, 1000)));
    Sha256 tooLong;
    // Asking for one byte more than the file holds must throw, not yield the digest of the shorter
    // file.
    EXPECT_THROW(tooLong.updateFromFile(path, static_cast<std::int64_t>(bytes.size()) + 1), FileError);
    EXPECT_THROW(sha256OfFile(dir_ + "/missing"), FileError);
}

TEST(ReprDigestTest, ReadsTheSha256MemberAndRefusesWhatIsNoField) {
    using Kind = ReprDigest::Kind;
    const std::string member = "sha-256=:" + kAbcBase64 + ":";
    struct Case {
        std::string value;
        Kind kind;
    };
    // The valid text is 44 base64 characters for 32 bytes. AAAA decodes to 3 bytes: under sha-512
    // that is passed over, but under sha-256 it makes the whole value malformed, even with a good
    // member after it.
    const Case cases[] = {
        {member, Kind::Sha256},
        {"  " + member + " ", Kind::Sha256},
        {member + ";note=1", Kind::Sha256},
        {"sha-512=:AAAA:, " + member, Kind::Sha256},
        {"sha-256=:AAAA:, " + member, Kind::Malformed},
        {"sha-512=:AAAA:", Kind::NoSha256},
        {"unixsum=30637", Kind::NoSha256},
        {"", Kind::Malformed},
        {"sha-256=" + kAbcBase64, Kind::Malformed},                        // no colons
        {"sha-256=:" + kAbcBase64.substr(4) + ":", Kind::Malformed},       // too short
        {"sha-256=:" + kAbcBase64.substr(0, 43) + "*:", Kind::Malformed},  // not base64
        {"sha-256=:" + kAbcBase64.substr(0, 42) + "==:", Kind::Malformed}, // 31 bytes
        {"SHA-256=:" + kAbcBase64 + ":", Kind::Malformed},                 // keys are lower case
        {"sha-256", Kind::Malformed},
        {"sha-256;x=:" + kAbcBase64 + ":", Kind::Malformed},
        {member + ",", Kind::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const ReprDigest parsed = parseReprDigest(c.value);
        EXPECT_EQ(parsed.kind, c.kind);
        if (c.kind == Kind::Sha256) {
            EXPECT_EQ(parsed.sha256, digestOf("abc"));
        }
    }
}

} // namespace
} // namespace km
