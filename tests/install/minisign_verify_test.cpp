// Minisign signatures made by the real minisign command, checked against
// pinned keys: both forms, and every way a signature file or list can fail.
#include "install/minisign_verify.h"
#include "install/signed_releases.h"
#include "testkit/minisign_keys.h"

#include "testkit/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace km {
namespace {

using ::testing::HasSubstr;

// minisign writes four lines; flips one character of line `line` (0-based)
// at `at` characters into it (negative: from its end).
std::string flipped(std::string text, int line, int at) {
    std::size_t start = 0;
    // Each step lands just behind a line break. The text must have at least `line` of them: past
    // the last one, npos + 1 wraps to 0 and the search starts again at the front.
    for (int i = 0; i < line; ++i)
        start = text.find('\n', start) + 1;
    const std::size_t end = text.find('\n', start);
    const std::size_t pos =
        at >= 0 ? start + static_cast<std::size_t>(at) : end - static_cast<std::size_t>(-at);
    char& c = text[pos];
    // The character always changes and stays within the base64 alphabet, so the line can still be
    // decoded and the refusal comes from the key or signature check, not from the format.
    c = c == 'A' ? 'B' : 'A';
    return text;
}

// Without the line break. For a last line that has none, substr gets a huge count and takes all
// that is left.
std::string lineOf(const std::string& text, int line) {
    std::size_t start = 0;
    for (int i = 0; i < line; ++i)
        start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// The line's own break stays, so the number of lines is kept even when the new text has another
// length.
std::string replacedLine(std::string text, int line, const std::string& with) {
    std::size_t start = 0;
    for (int i = 0; i < line; ++i)
        start = text.find('\n', start) + 1;
    const std::size_t end = text.find('\n', start);
    return text.replace(start, end - start, with);
}

// Two unrelated keys serve the whole suite: maker_ signs, and other_ stands for a key that did
// not. They are created once before the first test and deleted after the last, so tests must not
// change them.
class MinisignVerifyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        maker_ = new test::MinisignKey;
        other_ = new test::MinisignKey;
    }
    static void TearDownTestSuite() {
        delete maker_;
        delete other_;
    }
    // Keeps the order given, which lets a test put the wrong key first.
    static std::vector<MinisignPublicKey> pinned(std::initializer_list<const test::MinisignKey*> keys) {
        std::vector<MinisignPublicKey> out;
        for (const test::MinisignKey* key : keys)
            out.push_back(parseMinisignPublicKey(key->publicKey()));
        return out;
    }
    static test::MinisignKey* maker_;
    static test::MinisignKey* other_;
};
test::MinisignKey* MinisignVerifyTest::maker_ = nullptr;
test::MinisignKey* MinisignVerifyTest::other_ = nullptr;

const std::string kMessage = "{\"format\": 1, \"serial\": 7}\n";

TEST_F(MinisignVerifyTest, BothFormsVerifyWithTheKeyOfTheirId) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
        // The legacy form signs the message itself and the prehashed form signs its BLAKE2b hash,
        // so both paths of the verifier run with one key and one message.
        const std::string sig = maker_->sign(kMessage, "timestamp:5 file:releases.json", legacy);
        EXPECT_EQ(parseMinisignSignature(sig).prehashed, !legacy);
        // The key of the signature's id among others, in either place.
        const MinisignVerified ok = verifyMinisign(kMessage, sig, pinned({other_, maker_}));
        EXPECT_EQ(minisignKeyIdText(ok.keyId), maker_->keyId());
        EXPECT_EQ(ok.trustedComment, "timestamp:5 file:releases.json");
    }
}

TEST_F(MinisignVerifyTest, RefusesEveryAlteration) {
    const std::string ed = maker_->sign(kMessage);
    const std::string legacy = maker_->sign(kMessage, "timestamp:1", true);
    // The other key under the maker's key id.
    const MinisignPublicKey otherKey = parseMinisignPublicKey(other_->publicKey());
    // Carries the other key's material under the maker's id. Finding a key by id therefore
    // succeeds, and only the signature check can refuse it.
    MinisignPublicKey impostor = otherKey;
    impostor.keyId = parseMinisignPublicKey(maker_->publicKey()).keyId;

    // `says` is a part of the expected message. It ties each case to its own reason, so a refusal
    // for some other cause fails the test.
    struct Case {
        const char* name;
        std::string message;
        std::string signature;
        std::vector<MinisignPublicKey> keys;
        const char* says;
    };
    // Each case alters one thing and leaves the rest valid, so the check named in `says` is the
    // one that refuses. The RX case changes only characters that carry the algorithm. The
    // three-line case searches from size - 2 to skip the final line break, finds the end of the
    // third line and cuts behind it.
    const std::vector<Case> cases = {
        {"no pinned key of its id", kMessage, ed, pinned({other_}), "which this manager does not trust"},
        {"message changed (ED)", kMessage + " ", ed, pinned({maker_}), "does not match its contents"},
        {"message changed (Ed)", kMessage + " ", legacy, pinned({maker_}), "does not match its contents"},
        {"signature byte flipped", kMessage, flipped(ed, 1, -5), pinned({maker_}),
         "does not match its contents"},
        {"key id flipped", kMessage, flipped(ed, 1, 4), pinned({maker_}), "does not trust"},
        {"same id, another key", kMessage, ed, {impostor}, "does not match its contents"},
        {"trusted comment changed", kMessage, replacedLine(ed, 2, "trusted comment: timestamp:2"),
         pinned({maker_}), "signature of its trusted comment does not match"},
        {"global signature flipped", kMessage, flipped(ed, 3, 3), pinned({maker_}),
         "signature of its trusted comment does not match"},
        {"unknown algorithm", kMessage, replacedLine(ed, 1, "RX" + lineOf(ed, 1).substr(2)), pinned({maker_}),
         "algorithm is not known"},
        {"three lines", kMessage, ed.substr(0, ed.rfind('\n', ed.size() - 2) + 1), pinned({maker_}),
         "not in the minisign format"},
        {"no signature file", kMessage, "hello\n", pinned({maker_}), "not in the minisign format"},
        {"short signature line", kMessage, replacedLine(ed, 1, "RUSabc"), pinned({maker_}), "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refusal is reported by exception, so reaching the line after the call means the altered
        // input was accepted. An exception of another type is not caught here and fails the test
        // as well.
        try {
            verifyMinisign(c.message, c.signature, c.keys);
            ADD_FAILURE() << "verified";
        } catch (const MinisignRefused& refused) {
            EXPECT_THAT(refused.what(), HasSubstr(c.says));
        }
    }
}

TEST(MinisignKeyTest, ReadsKeysAndRefusesOthers) {
    const test::MinisignKey a;
    const test::MinisignKey b;
    // Spaces and semicolons around the keys, and the empty piece between the two semicolons, add
    // no keys and cause no error.
    const std::vector<MinisignPublicKey> keys =
        parseMinisignKeyList(" " + a.publicKey() + " ;;" + b.publicKey());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(minisignKeyIdText(keys[0].keyId), a.keyId());
    EXPECT_EQ(minisignKeyIdText(keys[1].keyId), b.keyId());
    // An empty list is valid and gives no keys, unlike a malformed single key, which throws.
    EXPECT_TRUE(parseMinisignKeyList("").empty());
    // The three spoil a key in different ways: the first character is missing, the text is cut to
    // 12 characters, or the length is right but the leading characters, which carry the algorithm,
    // are replaced.
    for (const std::string& bad : {a.publicKey().substr(1), "RW" + a.publicKey().substr(2, 10),
                                   std::string("RUS") + a.publicKey().substr(3)}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseMinisignPublicKey(bad), MinisignRefused);
    }
}

} // namespace
} // namespace km
