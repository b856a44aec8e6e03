// HTTPS in the one client: the certificate and the host name are always
// checked, and a transfer that began on https never leaves it on a redirect.
#include "transfer/http_client.h"

#include "local_http_server.h"
#include "testkit/test_pki.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace km {
namespace {

using test::LocalHttpServer;
using test::TestPki;

class HttpsClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki_ = std::make_unique<TestPki>(); }
    static void TearDownTestSuite() { pki_.reset(); }

    void SetUp() override {
        plain_.server().Get("/text", [this](const httplib::Request&, httplib::Response& res) {
            ++plainHits_;
            res.set_content("plain", "text/plain");
        });
        plain_.server().Get("/to-https", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(secure_->url("/text"));
        });
        plain_.start();
        secure_ = serve(pki_->hostCert(), pki_->hostKey());
    }

    // An HTTPS server with this certificate; /text answers, /to-plain and
    // /to-secure redirect.
    std::unique_ptr<LocalHttpServer> serve(const std::string& cert, const std::string& key) {
        auto server = std::make_unique<LocalHttpServer>(cert, key);
        server->server().Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secure", "text/plain");
        });
        server->server().Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(plain_.url("/text"));
        });
        server->server().Get(
            "/to-secure", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/text"); });
        server->start();
        return server;
    }

    static inline std::unique_ptr<TestPki> pki_;
    LocalHttpServer plain_;
    std::unique_ptr<LocalHttpServer> secure_;
    std::atomic<int> plainHits_{0};
};

struct TrustCase {
    std::string name;
    bool otherHostName;   // the server's certificate names another host
    bool trustAuthority;  // the client trusts the test's authority
    std::string expected; // the reply, or a piece of the error message
};

void PrintTo(const TrustCase& c, std::ostream* out) {
    *out << c.name;
}

class HttpsTrustTest : public HttpsClientTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(HttpsTrustTest, VerifiesTheCertificateAndTheHostName) {
    const TrustCase& c = GetParam();
    auto server = c.otherHostName ? serve(pki_->otherHostCert(), pki_->otherHostKey())
                                  : serve(pki_->hostCert(), pki_->hostKey());
    HttpClient client;
    if (c.trustAuthority)
        client.trustOnly(pki_->caFile());
    std::optional<std::string> text;
    std::string error;
    try {
        text = client.getText(server->url("/text"));
    } catch (const HttpError& e) {
        error = e.what();
    }
    if (c.expected == "secure") {
        EXPECT_EQ(text, "secure") << error;
        EXPECT_EQ(client.headReply(server->url("/text")).code, 200);
    } else {
        EXPECT_FALSE(text.has_value());
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(Certificates, HttpsTrustTest,
                         ::testing::Values(TrustCase{"TrustedAuthority", false, true, "secure"},
                                           // The system's store does not hold the test's authority.
                                           TrustCase{"SystemStoreOnly", false, false, "certificate"},
                                           TrustCase{"OtherHostName", true, true, "127.0.0.1"},
                                           TrustCase{"OtherHostNameUntrusted", true, false, "certificate"}),
                         [](const auto& test) { return test.param.name; });

TEST_F(HttpsClientTest, RedirectFromHttpsToHttpEndsAsATransferError) {
    HttpClient client;
    client.trustOnly(pki_->caFile());
    client.setFollowRedirects(true);
    StringSink sink;
    for (const auto& request : {+[](HttpClient&c, const std::string&u, StringSink&) { c.headReply(u); },
                                +[](HttpClient&c, const std::string&u, StringSink&s) { c.get(u, s); }}) {
        try {
            request(client, secure_->url("/to-plain"), sink);
            ADD_FAILURE() << "the redirect to plain http was followed";
        } catch (const HttpError& e) {
            EXPECT_STREQ(e.what(), "Redirect away from https refused");
        }
    }
    EXPECT_EQ(plainHits_, 0) << "a request went out over plain http";
    EXPECT_TRUE(sink.text.empty());
    // The same client still follows redirects that stay on https, and plain
    // http may be upgraded.
    EXPECT_EQ(client.getText(secure_->url("/to-secure")), "secure");
    EXPECT_EQ(client.getText(plain_.url("/to-https")), "secure");
}

} // namespace
} // namespace km
