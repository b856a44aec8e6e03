#include "tools/download_service/catalogue.h"
#include "tools/download_service/download_service.h"

#include "local/file_io.h"
#include "testkit/reference_service.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

using service::Faults;

TEST(FaultsTest, ParsesEveryFault) {
    // The spaces at both ends and after the first comma are deliberate: they must not become part
    // of a name or value.
    Faults f =
        service::parseFaults(" head=404, get=204,redirects=3,cut=1000,stall=0,chunked,rate=5000,small=90 ");
    EXPECT_EQ(f.headStatus, 404);
    EXPECT_EQ(f.getStatus, 204);
    EXPECT_EQ(f.redirects, 3);
    EXPECT_EQ(f.cutAfter, 1000u);
    // Zero is a real value here, a stall before the first byte, and has to differ from no stall at
    // all.
    EXPECT_EQ(f.stallAfter, 0u);
    EXPECT_TRUE(f.chunked);
    EXPECT_EQ(f.rate, 5000u);
    EXPECT_EQ(f.smallBody, 90u);
    // This item may stand without a value and then means 100, while head or digest without one is
    // refused in the next test.
    EXPECT_EQ(service::parseFaults("small").smallBody, 100u);
    Faults more = service::parseFaults("digest=wrong,corrupt=7,ranges=ignored");
    EXPECT_EQ(more.digest, service::DigestFault::Wrong);
    EXPECT_EQ(more.corruptAt, 7u);
    EXPECT_EQ(more.ranges, service::RangeFault::Ignored);
    EXPECT_EQ(service::parseFaults("digest=none").digest, service::DigestFault::Missing);
    EXPECT_EQ(service::parseFaults("digest=bad").digest, service::DigestFault::Unreadable);
    EXPECT_EQ(service::parseFaults("ranges=none").ranges, service::RangeFault::Unsupported);
    Faults parts = service::parseFaults("short206=45275,long206=0");
    // The two part faults differ at zero: long206=0 is accepted here, short206=0 is refused below.
    EXPECT_EQ(parts.shortPart, 45275u);
    EXPECT_EQ(parts.longPart, 0u);
    EXPECT_EQ(service::parseFaults("ranges=single").ranges, service::RangeFault::FirstOnly);
    EXPECT_EQ(service::parseFaults("ranges=whole").ranges, service::RangeFault::WholeForMany);
    EXPECT_EQ(service::parseFaults("serve=archives/other.qxp3").servedFile, "archives/other.qxp3");
    // An empty list leaves each field at its default, which is what a package without faults
    // relies on.
    EXPECT_EQ(service::parseFaults(""), Faults{});
}

TEST(FaultsTest, RejectsBadItems) {
    // Each entry breaks one rule: a number out of range (99, 51, -1), text that is no whole number
    // (1e3), a missing value, a value where none belongs (chunked=1), an unknown name or word, or
    // a served file outside the catalogue folder, by a relative or an absolute path.
    for (const char* bad : {"head=99",          "get=abc",    "get=",       "redirects=-1",
                            "redirects=51",     "cut=1e3",    "stall=",     "rate=0",
                            "chunked=1",        "slow",       "head",       "digest",
                            "digest=odd",       "corrupt=x",  "ranges=all", "short206=0",
                            "short206",         "long206=-1", "serve=",     "serve=../outside.qxp3",
                            "serve=/etc/passwd"}) {
        // The item is printed on failure, as the loop otherwise would not tell which one was
        // accepted.
        EXPECT_THROW(service::parseFaults(bad), std::invalid_argument) << bad;
    }
}

TEST(MaskedTargetTest, HidesTheCustomerKey) {
    // A value that starts with the given prefix keeps it, so KMW3SECRET becomes KMW3***, while
    // XXXXSECRET is replaced whole. The prefix is compared after decoding: %4BMW3SECRET also
    // yields KMW3***, because %4B is K. Parameter names stay as they were written, even when
    // encoded. An empty CR value is masked as well. CRX and XEID show that the whole name has to
    // match, not just its beginning or end.
    struct Case {
        const char* target;
        const char* masked;
    } cases[] = {
        {"/dld_main.php?COM=1&EID=KMW3SECRET", "/dld_main.php?COM=1&EID=KMW3***"},
        {"/dld_main.php?EID=XXXXSECRET&COM=7", "/dld_main.php?EID=***&COM=7"},
        {"/dld_maindl.php?CR=SECRET&DID=0SD", "/dld_maindl.php?CR=***&DID=0SD"},
        {"/dld_maindl.php?DID=0SD&CR=", "/dld_maindl.php?DID=0SD&CR=***"},
        {"/p/status.txt", "/p/status.txt"},
        // Names are read as the service decodes them.
        {"/dld_main.php?COM=1&E%49D=KMW3SECRET", "/dld_main.php?COM=1&E%49D=KMW3***"},
        {"/dld_main.php?%45%49%44=KMW3SECRET", "/dld_main.php?%45%49%44=KMW3***"},
        {"/dld_main.php?%u0045ID=KMW3SECRET", "/dld_main.php?%u0045ID=KMW3***"},
        {"/dld_main.php?COM=1&EID=%4BMW3SECRET", "/dld_main.php?COM=1&EID=KMW3***"},
        {"/dld_maindl.php?%43R=SECRET&DID=0SD", "/dld_maindl.php?%43R=***&DID=0SD"},
        {"/dld_maindl.php?C%52=SECRET&DID=0SD", "/dld_maindl.php?C%52=***&DID=0SD"},
        {"/dld_maindl.php?CRX=SECRET", "/dld_maindl.php?CRX=SECRET"},
        // Any letter case, after any separator.
        {"/dld_main.php?COM=1&eid=KMW3SECRET", "/dld_main.php?COM=1&eid=KMW3***"},
        {"/dld_main.php?COM=1;EID=KMW3SECRET", "/dld_main.php?COM=1;EID=KMW3***"},
        {"/dld_main.php?COM=1;Eid=XSECRET&X=1", "/dld_main.php?COM=1;Eid=***&X=1"},
        {"/dld_main.php?COM=1%3BEID=KMW3SECRET", "/dld_main.php?COM=1%3BEID=KMW3***"},
        {"/dld_main.php?COM=1,EID=KMW3SECRET", "/dld_main.php?COM=1,EID=KMW3***"},
        {"/dld_maindl.php?DID=0SD;cr=SECRET;X=1", "/dld_maindl.php?DID=0SD;cr=***;X=1"},
        {"/dld_main.php;EID=KMW3SECRET", "/dld_main.php;EID=KMW3***"},
        {"http://h/dld_main.php?EID=KMW3SECRET", "http://h/dld_main.php?EID=KMW3***"},
        {"/dld_main.php?COM=1&XEID=SECRET", "/dld_main.php?COM=1&XEID=SECRET"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(service::maskedTarget(c.target, "KMW3"), c.masked);
    }
}

// The framework builds a new fixture object for each test, so each one starts with an empty
// folder.
class CatalogueFolderTest : public ::testing::Test {
protected:
    void put(const std::string& name, const std::string& text) {
        // Only the archives folder is made here; a test that writes below another folder has to
        // create that one first.
        makeDirs(dir_.path() + "/archives");
        writeFileAtomic(dir_.sub(name), text);
    }
    // The message of the load failure, or "" when the catalogue loaded.
    std::string loadError() {
        // Only CatalogueError becomes text. Another exception type leaves this function and fails
        // the test, so it cannot pass for an expected message.
        try {
            service::loadCatalogue(dir_.path());
        } catch (const service::CatalogueError& e) {
            return e.what();
        }
        return {};
    }
    TempDir dir_;
};

TEST_F(CatalogueFolderTest, MalformedLinesAreNamedByFileAndLine) {
    struct Case {
        const char* customers;
        const char* packages;
        const char* publicStatus;
        const char* message;
    } cases[] = {
        {"k|n|e|A\n", "A|n|1|1 MB|archive:archives/a.qxp3|\n", "", ""},
        {"# comment\n\nk|n|e\n", "", "", "customers.txt:3: expected key|name|email"},
        {"k|n|e|A\nk|m|f|B\n", "", "", "customers.txt:2: customer key \"k\" appears twice"},
        {"a/b|n|e|A\n", "", "", "customers.txt:1: invalid customer key"},
        {"k|n|e|A\n", "A|n|1\n", "", "packages.txt:1: expected ID|display name"},
        {"k|n|e|A\n", "A|n|1|s|zip:x|\n", "", "packages.txt:1: source must be"},
        {"k|n|e|A\n", "A|n|1|s|archive:../a.qxp3|\n", "", "packages.txt:1: source must be"},
        {"k|n|e|A\n", "\nA|n|1|s|archive:archives/missing.qxp3|\n", "",
         "packages.txt:2: file \"archives/missing"},
        {"k|n|e|A\n", "A|n|1|s|folder:archives/a.qxp3|\n", "", "packages.txt:1: folder \"archives/a.qxp3\""},
        {"k|n|e|A\n", "A|n|1|s|archive:archives/a.qxp3|cut=x\n", "", "packages.txt:1: fault \"cut=x\""},
        {"k|n|e|A\n", "A|n|1|s|archive:archives/a.qxp3|\nA|n|1|s|archive:archives/a.qxp3|\n", "",
         "packages.txt:2: package identifier \"A\" appears twice"},
        {"k|n|e|A\n", "", "status.txt|abc\n", "public-status.txt:1: invalid status"},
        {"k|n|e|A\n", "", "status.txt\n", "public-status.txt:1: expected file|status"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // All files are written anew for each row, so nothing from the row before can cause the
        // error.
        put("customers.txt", c.customers);
        put("packages.txt", c.packages);
        // Exists in each row, so the valid ones find their archive and the folder: row meets a
        // file where it names a folder.
        put("archives/a.qxp3", "archive");
        put("public-status.txt", c.publicStatus);
        std::string error = loadError();
        // An empty string is found in any text, so the search below would let a failed load pass;
        // success needs its own exact check.
        if (*c.message == '\0') {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
    }
}

TEST_F(CatalogueFolderTest, MissingFilesAndStrayRepliesAreRejected) {
    EXPECT_NE(loadError().find("customers.txt: missing"), std::string::npos);
    put("customers.txt", "k|n|e|A\n");
    EXPECT_NE(loadError().find("packages.txt: missing"), std::string::npos);
    put("packages.txt", "");
    EXPECT_EQ(loadError(), "");
    makeDirs(dir_.sub("replies/other"));
    EXPECT_NE(loadError().find("replies/other: no customer"), std::string::npos);
    removeTree(dir_.sub("replies"));
    makeDirs(dir_.sub("replies/k"));
    put("replies/k/reply.txt", "x");
    EXPECT_NE(loadError().find("expected a file named com<N>.txt, com<N>.silent or com<N>.faults"),
              std::string::npos);
    removeTree(dir_.sub("replies/k/reply.txt"));
    // A customer request takes only a status or a cut.
    put("replies/k/com2.faults", "stall=10\n");
    EXPECT_NE(loadError().find("replies/k/com2.faults: a customer request takes only"), std::string::npos)
        << loadError();
    put("replies/k/com2.faults", "get=500,cut=x\n");
    EXPECT_NE(loadError().find("replies/k/com2.faults"), std::string::npos) << loadError();
    put("replies/k/com2.faults", "cut=10\n");
    EXPECT_EQ(loadError(), "");
}

TEST_F(CatalogueFolderTest, BuilderOutputLoadsBack) {
    CatalogueBuilder builder(dir_.path());
    builder
        .customer({"KEY-1",
                   "Ann Example",
                   "ann@example.org",
                   {"0SD", "1MACAU"},
                   {{4, "custom refs"}},
                   {2, 7},
                   {{3, "get=503"}}})
        .package({"0SD", "Sounds", "3.0.1", "2 MB", {{"a.wav", "RIFF"}}, std::nullopt, "rate=1000"})
        .package({"1MACAU", "AU", "3.1", "1 MB", {}, std::string("raw"), ""})
        .publicFile("status.txt", "Maintenance", 503)
        .publicFile("messages.txt", "Gr\xfc\xdf", 200);
    builder.write();
    service::Catalogue cat = service::loadCatalogue(dir_.path());
    ASSERT_EQ(cat.customers.size(), 1u);
    EXPECT_EQ(cat.customers[0].name, "Ann Example");
    EXPECT_EQ(cat.customers[0].manifest, (std::vector<std::string>{"0SD", "1MACAU"}));
    EXPECT_EQ(cat.customers[0].overrides.at(4), "custom refs");
    EXPECT_EQ(cat.customers[0].silent, (std::set<int>{2, 7}));
    EXPECT_EQ(cat.customers[0].overrides.size(), 1u) << "a silent request has no reply";
    EXPECT_EQ(cat.customers[0].faults, (std::map<int, std::string>{{3, "get=503"}}));
    ASSERT_EQ(cat.packages.size(), 2u);
    EXPECT_EQ(cat.packages[0].faults, "rate=1000");
    EXPECT_EQ(readWholeFile(dir_.sub("archives/1MACAU.qxp3")), "raw");
    EXPECT_EQ(readWholeFile(dir_.sub("archives/0SD.qxp3")), buildArchive({{"a.wav", "RIFF"}}));
    EXPECT_EQ(cat.publicFiles.at("status.txt").status, 503);
    EXPECT_EQ(cat.publicFiles.at("installer.ver").contents, "1.1.7");
    EXPECT_EQ(service::charsetOf(cat.publicFiles.at("messages.txt")), "ISO-8859-1");
    EXPECT_EQ(service::charsetOf(cat.publicFiles.at("products.dat")), "utf-8");
}

TEST_F(CatalogueFolderTest, BuilderRefusesValuesTheFormatCannotHold) {
    // The bar separates the fields of a line, so a key containing one could not be read back.
    EXPECT_THROW(CatalogueBuilder(dir_.path()).customer({"a|b", "n", "e", {}, {}}).write(),
                 std::invalid_argument);
    // The identifier becomes a file name under archives, and this one would lead out of that
    // folder.
    EXPECT_THROW(CatalogueBuilder(dir_.path()).package({"../x", "n", "1", "s", {}, {}, ""}).write(),
                 std::invalid_argument);
    EXPECT_THROW(CatalogueBuilder(dir_.path()).package({"X", "n", "1", "s", {}, {}, "bogus"}).write(),
                 std::invalid_argument);
    // After three refused writes the folder is still absent, so the values were checked before any
    // archive was made. This holds only because the test does not call put, which creates that
    // folder itself.
    EXPECT_FALSE(pathExists(dir_.sub("archives")));
}

} // namespace
} // namespace km::test
