// The reference download service over HTTPS: the addresses it hands out
// keep the https scheme, archives arrive whole, and nothing is served in
// plain HTTP on its port.
#include "local/settings.h"
#include "testkit/reference_service.h"
#include "testkit/test_pki.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

namespace km::test {
namespace {

// Runs one TLS service for the fixture's tests, set up from a test certificate, a temporary
// directory and a catalogue with one customer and two packages. The tests reach it through
// verifying clients and compare the replies with values built from the service's own port and from
// archive(). The last test stands apart from the fixture and starts services of its own, because
// there the constructor is expected to throw.
const std::string kKey = "TLS-4711";

// Served as it stands: many TLS records long.
const std::string& archive() {
    static const std::string bytes = [] {
        std::string s(300000, '\0');
        // The i / 251 term keeps neighbouring 256-byte blocks from being equal, which i * 7 alone
        // would make them: byte 0 is 0, but byte 256 is (1792 + 1) & 0xFF = 1. A block lost,
        // doubled or swapped with its neighbour therefore shows in the comparison.
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        return s;
    }();
    return bytes;
}

class ServiceTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new TestPki;
        dir_ = new TempDir;
        CatalogueBuilder b(dir_->sub("cat"));
        b.customer({kKey, "Tess", "tess@example.org", {"0SD", "00DOCS"}, {}})
            .package({"0SD", "Sounds", "1.0", "1 MB", {}, archive(), ""})
            .package({"00DOCS", "Manual", "1.0", "1 MB", {{"m.pdf", "pdf"}}, std::nullopt, "redirects=1"});
        // Comes last because it needs the written catalogue and the paths of the certificate and
        // key.
        service_ = new ReferenceService(b.write(), {}, 0, TlsFiles{pki_->hostCert(), pki_->hostKey()});
    }
    static void TearDownTestSuite() {
        // The service goes first, while the directory and the key files it was started with still
        // exist.
        delete service_;
        delete dir_;
        delete pki_;
    }

    static std::unique_ptr<httplib::SSLClient> client() {
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", service_->port());
        // With verification on, a certificate that does not chain to this authority fails the
        // handshake, and the request yields an empty result instead of a reply.
        c->set_ca_cert_path(pki_->caFile().c_str());
        c->enable_server_certificate_verification(true);
        c->set_read_timeout(10, 0);
        return c;
    }
    static std::string customer(int com) {
        return "/dld_main.php?COM=" + std::to_string(com) + "&EID=" + settings::clientPrefix() + kKey;
    }

    static inline TestPki* pki_ = nullptr;
    static inline TempDir* dir_ = nullptr;
    static inline ReferenceService* service_ = nullptr;
};

TEST_F(ServiceTlsTest, HandsOutHttpsAddresses) {
    const std::string base = "https://127.0.0.1:" + std::to_string(service_->port()) + "/";
    EXPECT_EQ(service_->baseUrl(), base);
    auto cli = client();
    auto packages = cli->Get(customer(3).c_str());
    // An empty result has no reply to dereference, so the test has to stop here rather than carry
    // on to the body.
    ASSERT_TRUE(packages) << httplib::to_string(packages.error());
    EXPECT_EQ(packages->body, base + "packages/");
    auto references = cli->Get(customer(4).c_str());
    ASSERT_TRUE(references);
    EXPECT_EQ(references->body, base + "refs/0DOCS.qxp3\n");
    // httplib does not follow redirects unless told to, so the 302 itself is what arrives.
    auto redirect = cli->Get("/refs/0DOCS.qxp3");
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status, 302);
    // rfind(prefix, 0) looks at position 0 alone, so 0 means "starts with". What follows the
    // question mark is left open.
    EXPECT_EQ(redirect->get_header_value("Location").rfind(base + "refs/0DOCS.qxp3?", 0), 0u)
        << redirect->get_header_value("Location");
}

TEST_F(ServiceTlsTest, ServesArchivesWhole) {
    auto cli = client();
    auto head = cli->Head("/packages/0SD.qxp3");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(archive().size()));
    auto body = cli->Get("/packages/0SD.qxp3");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->status, 200);
    // Compared as a bool, so a failure does not print two bodies of 300000 bytes.
    EXPECT_TRUE(body->body == archive());
}

TEST_F(ServiceTlsTest, AnswersNothingInPlainHttp) {
    httplib::Client plain("127.0.0.1", service_->port());
    plain.set_read_timeout(5, 0);
    auto res = plain.Get("/health");
    // The message is evaluated on failure alone, that is when res holds a reply, so res->status is
    // never read from an empty result.
    EXPECT_FALSE(res) << "answered " << res->status << " without TLS";
    auto cli = client();
    auto health = cli->Get("/health");
    ASSERT_TRUE(health) << "a plain request broke the service";
    EXPECT_EQ(health->body, "OK");
}

TEST(ServiceTlsStartTest, UnusableCertificateStopsTheStartNamingTheFile) {
    TempDir dir;
    TestPki pki;
    // A valid catalogue is in place first, so that the certificate or key is what stops the start.
    CatalogueBuilder(dir.sub("cat")).customer({"K", "n", "e", {}, {}}).write();
    struct Case {
        std::string cert, key, expected;
    } cases[] = {
        {dir.sub("missing.pem"), pki.hostKey(), "Cannot use certificate \"" + dir.sub("missing.pem")},
        {pki.hostCert(), pki.otherHostKey(), "Cannot use private key \"" + pki.otherHostKey()}};
    for (const Case& c : cases) {
        try {
            ReferenceService service(dir.sub("cat"), {}, 0, TlsFiles{c.cert, c.key});
            // Reached when the constructor did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << "started with " << c.cert << " and " << c.key;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace km::test
