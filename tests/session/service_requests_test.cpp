#include "local/text_codec.h"
#include "session/connect_flow.h"
#include "session/service_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace km {
namespace {

struct TokenCase {
    char key;
    std::string source;
    std::string expected;
};

class ExtractTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ExtractTokenTest, ReadsTheFirstTokenOfTheKey) {
    const TokenCase& c = GetParam();
    EXPECT_EQ(ExtractToken(c.key, c.source), c.expected) << c.source;
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, ExtractTokenTest,
    ::testing::Values(TokenCase{'N', "OK[N=Ann][E=a]", "Ann"}, TokenCase{'E', "OK[N=Ann][E=a]", "a"},
                      TokenCase{'C', "OK[N=Ann][E=a]", ""}, TokenCase{'N', "OK[N=Ann", ""}, // unterminated
                      TokenCase{'N', "[N=]", ""},                                           // empty value
                      TokenCase{'V', "[V=2][V=3]", "2"},         // first one counts
                      TokenCase{'N', "[n=Ann]", ""},             // case-sensitive
                      TokenCase{'S', "x[S=1 MB]y[I=Q]", "1 MB"}, // anywhere
                      TokenCase{'N', "", ""}, TokenCase{'N', "[N", ""}, TokenCase{'N', "[N=a[b]c]", "a[b"}));

TEST(CustomerKeyTest, TrimsBlanksAndControlCharactersAtBothEnds) {
    EXPECT_EQ(customerKeyFrom(" \t\r\nAB CD\x01 \x7f"), "AB CD\x01 \x7f");
    EXPECT_EQ(customerKeyFrom("   "), "");
    EXPECT_EQ(customerKeyFrom("\xC3\xA9key\xC3\xA9"), "\xC3\xA9key\xC3\xA9");
}

TEST(PercentEncodeTest, LeavesOrdinaryValuesAndEncodesTheRest) {
    EXPECT_EQ(percentEncode("AbC-123_x.y~z"), "AbC-123_x.y~z");
    EXPECT_EQ(percentEncode("a b&c=d#e/f?g+h%"), "a%20b%26c%3Dd%23e%2Ff%3Fg%2Bh%25");
    EXPECT_EQ(percentEncode("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(percentEncode(""), "");
}

Endpoints testEndpoints() {
    return Endpoints{"http://host.example/", "0123456789abcdef0123456789ABCDEF", "KM3x"};
}

TEST(UrlTest, BuildsEveryRequest) {
    const Endpoints ep = testEndpoints();
    EXPECT_EQ(customerScriptUrl(ep, 7, "KM3xKEY-1"), "http://host.example/dld_main.php?COM=7&EID=KM3xKEY-1");
    EXPECT_EQ(customerScriptUrl(ep, 1, "KM3xA&COM=9"),
              "http://host.example/dld_main.php?COM=1&EID=KM3xA%26COM%3D9");
    EXPECT_EQ(publicFileUrl(ep, "status.txt"),
              "http://host.example/0123456789abcdef0123456789ABCDEF/status.txt");
    EXPECT_EQ(downloadScriptUrl(ep, "KEY-1", "1MACAU"),
              "http://host.example/dld_maindl.php?CR=KEY-1&DID=1MACAU");
    EXPECT_EQ(downloadScriptUrl(ep, "K Y", "A&B"), "http://host.example/dld_maindl.php?CR=K%20Y&DID=A%26B");
}

TEST(ReplyTest, LoginAndStatusRules) {
    EXPECT_TRUE(isLoginOk("OK[N=Ann][E=a@b]"));
    EXPECT_TRUE(isLoginOk("OK"));
    EXPECT_FALSE(isLoginOk(" OK"));
    EXPECT_FALSE(isLoginOk("\nOK"));
    EXPECT_FALSE(isLoginOk("ok[N=Ann]"));
    EXPECT_FALSE(isLoginOk("O"));
    EXPECT_FALSE(isLoginOk("ERROR: HTTP/1.1 404 Not Found"));

    EXPECT_TRUE(isServiceAvailable("OK"));
    EXPECT_FALSE(isServiceAvailable("OK\n"));
    EXPECT_FALSE(isServiceAvailable("OK "));
    EXPECT_FALSE(isServiceAvailable(""));
    EXPECT_FALSE(isServiceAvailable("Down for maintenance"));
}

TEST(ReplyTest, LinesSplitAtEveryBreak) {
    const std::vector<std::string> expected{"A", "B", "", "C"};
    EXPECT_EQ(splitLines("A\r\nB\r\n\r\nC\r\n"), expected);
    EXPECT_EQ(splitLines("A\nB\n\nC\n"), expected);
    EXPECT_EQ(splitLines("A\rB\r\rC"), expected);
    EXPECT_TRUE(splitLines("").empty());
    EXPECT_EQ(splitLines(" x \n"), std::vector<std::string>{" x "});
}

TEST(ReplyTest, DescriptionLinesBelongByTheirLeadingIdToken) {
    EXPECT_TRUE(descriptionBelongsTo("[I=1MACAU][N=Korvane AU][V=3.1]", "1MACAU"));
    EXPECT_FALSE(descriptionBelongsTo("[I=1MACAUX][N=x]", "1MACAU"));
    EXPECT_FALSE(descriptionBelongsTo(" [I=1MACAU]", "1MACAU"));
    EXPECT_FALSE(descriptionBelongsTo("[N=x][I=1MACAU]", "1MACAU"));
    EXPECT_FALSE(descriptionBelongsTo("[I=1MACAU", "1MACAU"));
}

CatalogueContext testContext() {
    CatalogueContext ctx;
    ctx.endpoints = testEndpoints();
    ctx.customerKey = "KEY-1";
    ctx.packageBaseUrl = "http://files.example/pk/";
    ctx.references = {"http://mirror.example/a/XDOCS.qxp3", "http://mirror.example/b/0DOCS.qxp3",
                      "http://mirror.example/c/0DOCS.qxp3", "http://mirror.example/d/_DM1.qxp3"};
    return ctx;
}

struct ResolveCase {
    std::string id;
    std::string expected;
};

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, GivesTheArchiveUrl) {
    EXPECT_EQ(ResolvePackageURL(GetParam().id, testContext()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, ResolveTest,
    ::testing::Values(
        ResolveCase{"1MACAU", "http://host.example/dld_maindl.php?CR=KEY-1&DID=1MACAU"},
        ResolveCase{"0SD", "http://files.example/pk/0SD.qxp3"},
        ResolveCase{"2MACAAX", "http://files.example/pk/2MACAAX.qxp3"},
        ResolveCase{"1MACAUX", "http://files.example/pk/1MACAUX.qxp3"},
        ResolveCase{"2MACVSTX", "http://files.example/pk/2MACVSTX.qxp3"},
        ResolveCase{"3MACDEM", "http://files.example/pk/3MACDEM.qxp3"},
        ResolveCase{"3macdem", "http://host.example/dld_maindl.php?CR=KEY-1&DID=3macdem"},
        ResolveCase{"00DOCS", "http://mirror.example/b/0DOCS.qxp3"}, // first matching line
        ResolveCase{"00NONE", "BADURL"}, ResolveCase{"X_DM1", "http://mirror.example/d/_DM1.qxp3"},
        ResolveCase{"Y_DM2", "BADURL"},
        ResolveCase{"_DMX", "http://host.example/dld_maindl.php?CR=KEY-1&DID=_DMX"},
        ResolveCase{"0_DM1", "http://mirror.example/d/_DM1.qxp3"}, // the reference replaces the direct URL
        ResolveCase{"0_DM9", "BADURL"}, ResolveCase{"", "http://host.example/dld_maindl.php?CR=KEY-1&DID="}));

// Under an https service the addresses it hands out must be https as well;
// anything else would carry a request over a plain connection.
CatalogueContext httpsContext(std::string packageBaseUrl, std::vector<std::string> references) {
    CatalogueContext ctx = testContext();
    ctx.endpoints.serverBase = "https://host.example/";
    ctx.packageBaseUrl = std::move(packageBaseUrl);
    ctx.references = std::move(references);
    return ctx;
}

struct HttpsResolveCase {
    std::string id;
    std::string packageBaseUrl;
    std::string reference;
    std::string expected;
};

class HttpsResolveTest : public ::testing::TestWithParam<HttpsResolveCase> {};

TEST_P(HttpsResolveTest, RefusesAddressesThatLeaveHttps) {
    const HttpsResolveCase& c = GetParam();
    EXPECT_EQ(ResolvePackageURL(c.id, httpsContext(c.packageBaseUrl, {c.reference})), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, HttpsResolveTest,
    ::testing::Values(
        HttpsResolveCase{"1MACAU", "", "", "https://host.example/dld_maindl.php?CR=KEY-1&DID=1MACAU"},
        HttpsResolveCase{"0SD", "https://files.example/pk/", "", "https://files.example/pk/0SD.qxp3"},
        HttpsResolveCase{"0SD", "HTTPS://files.example/pk/", "", "HTTPS://files.example/pk/0SD.qxp3"},
        HttpsResolveCase{"0SD", "http://files.example/pk/", "", "BADURL"},
        HttpsResolveCase{"1MACAUX", "http://files.example/pk/", "", "BADURL"},
        HttpsResolveCase{"0SD", "files.example/pk/", "", "BADURL"}, // no scheme: the client would guess http
        HttpsResolveCase{"0SD", "ftp://files.example/pk/", "", "BADURL"},
        HttpsResolveCase{"00DOCS", "", "https://mirror.example/b/0DOCS.qxp3",
                         "https://mirror.example/b/0DOCS.qxp3"},
        HttpsResolveCase{"00DOCS", "", "http://mirror.example/b/0DOCS.qxp3", "BADURL"},
        HttpsResolveCase{"X_DM1", "https://files.example/pk/", "http://mirror.example/d/_DM1.qxp3",
                         "BADURL"}));

TEST(HttpsAddressTest, ReadsTheSchemeInAnyCase) {
    EXPECT_TRUE(isHttpsAddress("https://a/"));
    EXPECT_TRUE(isHttpsAddress("HtTpS://a/"));
    EXPECT_FALSE(isHttpsAddress("http://a/"));
    EXPECT_FALSE(isHttpsAddress("https:/a/"));
    EXPECT_FALSE(isHttpsAddress(" https://a/"));
    EXPECT_FALSE(isHttpsAddress(""));
}

} // namespace
} // namespace km
