// The maker's signed release list end to end: keys and signatures made with
// the real minisign command, the list served by the reference service, the
// command line built with the keys pinned (KM_TEST_RELEASE_KEYS).
#include "testkit/closed_port.h"
#include "testkit/minisign_keys.h"
#include "testkit/sha256_hex.h"
#include "tests/cli/cli_fixture.h"

#include "install/archive_sha256.h"
#include "local/file_io.h"
#include "local/offline_catalogue.h"
#include "local/release_list.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

namespace km::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The list a maker writes for these packages.
ReleaseList listOf(const std::vector<TestPackage>& packages, std::int64_t serial,
                   const std::string& expires = "2099-01-01T00:00:00Z") {
    ReleaseList list;
    list.serial = serial;
    list.expires = expires;
    for (const TestPackage& p : packages) {
        // The archive is built once and kept, so that the hash and the size describe the same
        // bytes. A package with archiveBytes of its own is listed by those; its files then play no
        // part.
        const std::string bytes = p.archiveBytes ? *p.archiveBytes : buildArchive(p.files);
        list.packages.push_back({p.id, p.version, sha256Hex(bytes), static_cast<std::int64_t>(bytes.size())});
    }
    return list;
}

// Swaps the first occurrence only. A `from` that is not in the text fails the test and names
// itself, so a case that means to damage a list cannot go on unnoticed with an undamaged one when
// the wording of the list changes.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // std::string::replace throws std::out_of_range for npos, so a missing `from` gives the text
    // back unchanged.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The helpers are static and take the user as an argument, because they serve the fixture itself,
// passed as *this, as well as the separate CliUser objects that stand for other computers. Both
// keys are shared by the whole suite: maker_ is the one the tests pin, other_ the one that is
// wrong or merely additional.
class SignedReleasesTest : public CliFixture {
protected:
    // Runs once for each suite, not for each test, so the tests share one pair of keys.
    // SignedFolderTest inherits it and therefore gets a pair of its own, made after the first
    // suite has deleted its pair.
    static void SetUpTestSuite() {
        maker_ = new MinisignKey;
        other_ = new MinisignKey;
    }
    static void TearDownTestSuite() {
        delete maker_;
        delete other_;
    }

    // The list and the signature are separate arguments and nothing here checks that they belong
    // together; the refusal cases rely on that to serve a signature made for another text.
    static void publish(CliUser& user, const std::string& list, const std::string& signature) {
        user.publicFile(kReleaseListName, list);
        user.publicFile(kReleaseSignatureName, signature);
    }
    // The user's catalogue, listed with `serial` and signed by `key`.
    static void publishSigned(CliUser& user, std::int64_t serial, const MinisignKey& key) {
        // The text is made once, then both signed and served, because the signature covers exact
        // bytes.
        const std::string list = releaseListText(listOf(user.packages(), serial));
        publish(user, list, key.sign(list));
    }
    // `keys` holds one public key or several joined by ";".
    static std::map<std::string, std::string> pinned(const std::string& keys) {
        return {{"KM_CUSTOMER_KEY", kCustomerKey}, {"KM_TEST_RELEASE_KEYS", keys}};
    }
    // Holds the last accepted serial as a decimal number and a line feed, such as "42\n". Tests
    // read it to see what was accepted and write it to pretend that an earlier list was.
    static std::string serialFile(const CliUser& user) {
        return user.home() + "/Music/Korvane3/releases.serial";
    }
    // Fits only lists that maker_ signed and that keep the default expiry of listOf, since the key
    // and the date are fixed here.
    static std::string releasesLine(std::int64_t serial) {
        return "Releases signed by " + maker_->keyId() + ", serial " + std::to_string(serial) +
               ", valid until 2099-01-01.\n";
    }
    // Checks each place an install would leave traces: the installed files, the record and the
    // staging folder. Record lines read like "0SD=1.0.0", so the search for "=1.0.0" finds any
    // package of that version without naming it.
    static void expectNothingInstalled(const CliUser& user) {
        EXPECT_FALSE(fileExists(user.componentsFile()));
        EXPECT_FALSE(fileExists(user.vstFile()));
        // A run refused early may leave no record at all, which counts as an empty one.
        const std::string record = fileExists(user.recordPath()) ? readWholeFile(user.recordPath()) : "";
        EXPECT_THAT(record, Not(HasSubstr("=1.0.0")));
        EXPECT_FALSE(fileExists(user.stagingFolder() + "/1KORVAU.qxp3"));
    }

    // Static because SetUpTestSuite runs before any fixture object exists.
    static MinisignKey* maker_;
    static MinisignKey* other_;
};
MinisignKey* SignedReleasesTest::maker_ = nullptr;
MinisignKey* SignedReleasesTest::other_ = nullptr;

// The order of the runs matters. status checks the list but stores no serial, list then stores 42,
// and the later runs meet the same 42 again, which passes because only a lower serial is refused.
TEST_F(SignedReleasesTest, ASignedListInstallsAndIsNamedByStatusAndList) {
    publishSigned(*this, 42, *maker_);
    const CliResult status = run({"status"}, pinned(maker_->publicKey()));
    ASSERT_EQ(status.status, 0) << status.out << status.err;
    EXPECT_THAT(status.out, HasSubstr(releasesLine(42)));
    EXPECT_FALSE(fileExists(serialFile(*this))) << "status accepts nothing";

    const CliResult listed = run({"list"}, pinned(maker_->publicKey()));
    ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
    // Searched as one string, so that the line about the releases must stand directly before the
    // first package.
    EXPECT_THAT(listed.out, HasSubstr(releasesLine(42) + "0SD\tKorvane Sounds\t1.0.0\t2 MB\tnew\n"));
    EXPECT_EQ(readWholeFile(serialFile(*this)), "42\n");

    const CliResult json = run({"--json", "list"}, pinned(maker_->publicKey()));
    bool event = false;
    // The condition sets `end` to the next line feed and the step moves behind it, so each
    // complete line is parsed once. A line that is not JSON makes parse throw, which fails the
    // test.
    for (std::size_t start = 0, end; (end = json.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const nlohmann::json line = nlohmann::json::parse(json.out.substr(start, end - start));
        if (line["event"] == "releases") {
            event = true;
            EXPECT_EQ(line["key_id"], maker_->keyId());
            EXPECT_EQ(line["serial"], 42);
            EXPECT_EQ(line["expires"], "2099-01-01T00:00:00Z");
        }
    }
    // Without this flag the checks inside the loop would pass by never running if no such event
    // were printed.
    EXPECT_TRUE(event) << json.out;

    const CliResult installed = run({"install", "--all"}, pinned(maker_->publicKey()));
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    EXPECT_EQ(readWholeFile(componentsFile()), noise(1'000'000, 2));
    EXPECT_THAT(serviceLog(), HasSubstr("/releases.json.minisig 200"));
}

// The signing key stands second, so a manager that tried only the first pinned key would refuse
// the list.
TEST_F(SignedReleasesTest, AListSignedByTheSecondOfTwoPinnedKeysIsAccepted) {
    publishSigned(*this, 7, *maker_);
    const CliResult result =
        run({"install", "--all"}, pinned(other_->publicKey() + ";" + maker_->publicKey()));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(fileExists(componentsFile()));
}

// Each case spoils one thing and leaves the rest valid, so the message shows which check refused
// the list. The cases differ only in what `serve` publishes; the command, the pinned key and the
// expected outcome are the same for all.
TEST_F(SignedReleasesTest, AConnectWhoseListFailsACheckOffersAndInstallsNothing) {
    struct Case {
        const char* name;
        std::function<void(CliUser&)> serve;
        const char* says;
    };
    // Gives back a function that runs later, in the loop, so it captures its arguments by value.
    // Another format is written into the text before signing: the signature then holds, and the
    // refusal must come from the format itself.
    const auto signedWith = [](std::int64_t serial, const std::string& expires, int format = 1) {
        return [=](CliUser& user) {
            ReleaseList list = listOf(user.packages(), serial, expires);
            std::string text = releaseListText(list);
            if (format != 1)
                text = replaced(text, "\"format\": 1", "\"format\": " + std::to_string(format));
            publish(user, text, maker_->sign(text));
        };
    };
    const std::vector<Case> cases = {
        {"signed by another key", [](CliUser& user) { publishSigned(user, 42, *other_); },
         "The release list is refused: it is signed by key "},
        {"changed after signing",
         [](CliUser& user) {
             // Signs the list with serial 42 but serves it with 99, so the signature belongs to a
             // text that differs in that number alone.
             const std::string list = releaseListText(listOf(user.packages(), 42));
             publish(user, replaced(list, "\"serial\": 42", "\"serial\": 99"), maker_->sign(list));
         },
         "The release list is refused: its signature does not match its contents"},
        {"trusted comment changed",
         [](CliUser& user) {
             // Only the trusted comment changes, from "timestamp:1" to "timestamp:2". The
             // signature of the list still matches; minisign's second signature, which covers the
             // comment, does not.
             const std::string list = releaseListText(listOf(user.packages(), 42));
             publish(user, list, replaced(maker_->sign(list, "timestamp:1"), "timestamp:1", "timestamp:2"));
         },
         "The release list is refused: the signature of its trusted comment does not match"},
        {"lower serial than accepted before",
         [&](CliUser& user) {
             // The list is valid in itself. It is refused only because the file written below says
             // that this user accepted 43 before.
             signedWith(42, "2099-01-01T00:00:00Z")(user);
             makeDirs(user.home() + "/Music/Korvane3");
             writeFileAtomic(serialFile(user), "43\n");
         },
         "The release list is refused: its serial 42 is lower than 43, which this computer accepted before "
         "(a rollback)"},
        {"expired", signedWith(42, "2020-01-01T00:00:00Z"),
         "The release list is refused: it expired at 2020-01-01T00:00:00Z"},
        {"unknown format", signedWith(42, "2099-01-01T00:00:00Z", 2),
         "The release list is refused: its format 2 is not known to this manager"},
        {"not served", [](CliUser&) {}, "The release list is refused: releases.json could not be fetched: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new user for each case, so that no stored serial, record or service log carries over
        // into the next one.
        CliUser user;
        // Comes before `serve`, because the cases build their lists from the packages of this
        // catalogue.
        user.useCatalogue();
        c.serve(user);
        const CliResult result = user.run({"install", "--all"}, pinned(maker_->publicKey()));
        // A refused list ends an online run with 3; for a carried folder the same refusal gives 2,
        // as SignedFolderTest expects.
        EXPECT_EQ(result.status, 3) << result.out << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.says));
        // A listed package that could be installed ends in "\tnew", so this shows that none was
        // offered.
        EXPECT_THAT(result.out, Not(HasSubstr("\tnew\n")));
        expectNothingInstalled(user);
        // The refusal has to come before the first request for an archive, not after a download.
        EXPECT_THAT(user.serviceLog(), Not(HasSubstr(".qxp3")));
    }
}

TEST_F(SignedReleasesTest, ArchivesOtherThanTheListedOnesFailAndTheRestInstalls) {
    useCatalogue();
    ReleaseList list = listOf(packages(), 5);
    // The maker listed other bytes for the AU than the service sends (with
    // a Repr-Digest that matches what it sends), and no VST of 1.0.0.
    const std::string listedAu = std::string(64, 'a');
    // Index 1 must be 1KORVAU and index 2 2KORVST, as the messages below expect. The false digest
    // has the 64 hex digits of a real SHA-256, so it differs in value and not in form.
    list.packages[1].sha256 = listedAu;
    list.packages[2].version = "0.9.0";
    // Text and signature are made after both changes, so the list itself is accepted and only the
    // two packages fail.
    const std::string text = releaseListText(list);
    publish(*this, text, maker_->sign(text));

    const CliResult result = run({"install", "--all"}, pinned(maker_->publicKey()));
    // 1 says that single packages failed, unlike the 3 of a list refused as a whole.
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_THAT(
        result.err,
        HasSubstr("Checksum mismatch [1KORVAU] 1.0.0: the signed release list gives SHA-256 " + listedAu));
    EXPECT_THAT(result.err,
                HasSubstr("Not published [2KORVST]: version 1.0.0 is not in the signed release list"));
    EXPECT_FALSE(fileExists(componentsFile()));
    EXPECT_FALSE(fileExists(vstFile()));
    for (const char* id : {"1KORVAU", "2KORVST"}) {
        // Neither the finished nor the partial archive may stay behind, where a later run could
        // take it up.
        EXPECT_FALSE(pathExists(stagingFolder() + "/" + id + ".qxp3")) << id;
        EXPECT_FALSE(pathExists(stagingFolder() + "/" + id + ".qxp3.partial")) << id;
        EXPECT_THAT(readWholeFile(recordPath()), Not(HasSubstr(id)));
    }
    EXPECT_THAT(readWholeFile(recordPath()), HasSubstr("0SD=1.0.0"));
    // The unpublished version is not even asked for.
    EXPECT_THAT(serviceLog(), Not(HasSubstr("2KORVST")));
}

// The portable folder: made online with the keys pinned, installed on a
// computer that never connects.
class SignedFolderTest : public SignedReleasesTest {
protected:
    std::string folder() const { return drive_.sub("Korvane"); }
    // A computer whose runs reach no service.
    static void offline(CliUser& user, const ClosedPort& port) { user.useServerBase(port.url("/")); }
    // Publishes a list with this serial as the fixture's user and downloads into folder(). A
    // failed ASSERT_EQ leaves only this helper; the calling test goes on.
    void download(std::int64_t serial) {
        publishSigned(*this, serial, *maker_);
        const CliResult result = run({"download", "--to", folder()}, pinned(maker_->publicKey()));
        ASSERT_EQ(result.status, 0) << result.out << result.err;
    }
    TempDir drive_{"km-usb"};
    ClosedPort port_;
};

TEST_F(SignedFolderTest, ACarriedSignedFolderListsItsListAndInstalls) {
    download(42);
    // The folder must hold the list byte for byte as served, or the signature beside it would no
    // longer match.
    EXPECT_EQ(readWholeFile(folder() + "/releases.json"), releaseListText(listOf(packages(), 42)));
    EXPECT_TRUE(fileExists(folder() + "/releases.json.minisig"));

    // A second user with a home of its own, so nothing from the download but the folder itself can
    // help the install.
    CliUser studio;
    offline(studio, port_);
    const CliResult listed = studio.run({"list", "--from", folder()}, pinned(maker_->publicKey()));
    ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
    EXPECT_THAT(listed.out, HasSubstr(releasesLine(42)));
    const CliResult installed =
        studio.run({"install", "--from", folder(), "--all"}, pinned(maker_->publicKey()));
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    EXPECT_EQ(readWholeFile(studio.componentsFile()), noise(1'000'000, 2));
}

// The download is made once and each case damages its own copy. The exit code tells two outcomes
// apart: 2 when the list is refused, 1 when the list holds but an archive does not match it.
TEST_F(SignedFolderTest, AFolderThatTheListDoesNotProveIsRefused) {
    download(42);
    struct Case {
        const char* name;
        std::function<void(const std::string& folder, CliUser& studio)> damage;
        int exitCode;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"no signed list",
         [](const std::string& f, CliUser&) { std::filesystem::remove(f + "/releases.json.minisig"); }, 2,
         "The release list is refused: the folder holds no releases.json.minisig"},
        {"list changed",
         [](const std::string& f, CliUser&) {
             writeFileAtomic(f + "/releases.json", replaced(readWholeFile(f + "/releases.json"),
                                                            "\"serial\": 42", "\"serial\": 43"));
         },
         2, "The release list is refused: its signature does not match its contents"},
        {"archive swapped, catalogue recomputed",
         [](const std::string& f, CliUser&) {
             // The folder's own catalogue gets the digest and size of the swapped archive, so the
             // folder agrees with itself and only the signed list can reveal the swap.
             const std::string swapped =
                 buildArchive({{"Korvane.component/Contents/MacOS/Korvane", "hostile"}});
             writeFileAtomic(offlineArchivePath(f, "1KORVAU"), swapped);
             OfflineCatalogue catalogue = readOfflineCatalogue(f);
             OfflinePackage p = *catalogue.find("1KORVAU");
             p.sha256 = sha256Hex(swapped);
             p.archiveSize = static_cast<std::int64_t>(swapped.size());
             catalogue.put(p);
             writeOfflineCatalogue(f, catalogue);
         },
         1, "Checksum mismatch [1KORVAU] 1.0.0: the signed release list gives SHA-256 "},
        {"older than a list this computer accepted",
         [](const std::string&, CliUser& studio) {
             makeDirs(studio.home() + "/Music/Korvane3");
             writeFileAtomic(serialFile(studio), "43\n");
         },
         2,
         "The release list is refused: its serial 42 is lower than 43, which this computer accepted before "
         "(a rollback)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir copy("km-usb");
        // Without the recursive option std::filesystem::copy leaves out what lies in subfolders.
        std::filesystem::copy(folder(), copy.sub("Korvane"), std::filesystem::copy_options::recursive);
        CliUser studio;
        offline(studio, port_);
        c.damage(copy.sub("Korvane"), studio);
        const CliResult result =
            studio.run({"install", "--from", copy.sub("Korvane"), "--all"}, pinned(maker_->publicKey()));
        EXPECT_EQ(result.status, c.exitCode) << result.out << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.says));
        // Only the AU is checked: when its archive is swapped the list is still accepted, so other
        // packages may install.
        EXPECT_FALSE(fileExists(studio.componentsFile()));
        EXPECT_FALSE(fileExists(studio.stagingFolder() + "/1KORVAU.qxp3"));
    }
}

// Shows two guards against going back. With keys the serial decides, 42 against the accepted 43;
// without keys the installed version does, 1.0.0 against 2.0.0, and that one can be overruled by
// --allow-downgrade.
TEST_F(SignedFolderTest, AnOlderFolderAfterANewerOnlineInstallIsRefused) {
    download(42);
    // The same computer goes online later: a newer list and a newer VST.
    CliUser later;
    later.useCatalogue({}, "2.0.0");
    publishSigned(later, 43, *maker_);
    // This run must succeed, since it is what stores serial 43 and installs the 2.0.0 that the
    // following runs are measured against.
    ASSERT_EQ(later.run({"install", "--all"}, pinned(maker_->publicKey())).status, 0);

    const CliResult signedRun =
        later.run({"install", "--from", folder(), "--all"}, pinned(maker_->publicKey()));
    EXPECT_EQ(signedRun.status, 2) << signedRun.out << signedRun.err;
    EXPECT_THAT(signedRun.err, HasSubstr("its serial 42 is lower than 43"));

    // Without keys the version itself is the guard.
    const std::map<std::string, std::string> none{{"KM_TEST_RELEASE_KEYS", ""}};
    const CliResult unsignedRun = later.run({"install", "--from", folder(), "2KORVST"}, none);
    EXPECT_EQ(unsignedRun.status, 1) << unsignedRun.out << unsignedRun.err;
    EXPECT_THAT(unsignedRun.err,
                HasSubstr("Not installed [2KORVST] 1.0.0: older than the installed 2.0.0; give "
                          "--allow-downgrade to install it"));
    // The refused run must leave the record at 2.0.0; otherwise the last step would prove nothing
    // about the option.
    EXPECT_THAT(readWholeFile(later.recordPath()), HasSubstr("2KORVST=2.0.0"));

    const CliResult allowed =
        later.run({"install", "--from", folder(), "2KORVST", "--allow-downgrade"}, none);
    EXPECT_EQ(allowed.status, 0) << allowed.out << allowed.err;
    EXPECT_THAT(readWholeFile(later.recordPath()), HasSubstr("2KORVST=1.0.0"));
}

} // namespace
} // namespace km::test
