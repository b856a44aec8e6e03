// Text fetches of the service thread against the reference download service:
// what the window receives for the requests of a start and a connect.
#include "local/settings.h"
#include "local/text_codec.h"
#include "local_http_server.h"
#include "session/service_requests.h"
#include "thread_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace km {
namespace {

// Runs text fetches through a live service thread against a local service, and checks the text
// that comes back for plain files, error replies and customer requests. SetUp writes a small
// catalogue, starts the service on it, keeps its addresses in endpoints_, then lets the base class
// start the thread. The tests build their URLs from endpoints_, and the expected texts repeat what
// SetUp put in the catalogue.
class TextFetchTest : public test::ServiceThreadFixture {
protected:
    void SetUp() override {
        test::CatalogueBuilder builder(catalogue_.path());
        builder.customer(test::TestCustomer{"KEY 1&2", "Ann", "ann@example.com", {"1AAA"}, {}});
        builder.package(test::TestPackage{"1AAA", "Package A", "3.1", "1 MB", {{"a.txt", "a"}}, {}, {}});
        builder.publicFile("installer.ver", "1.1.8");
        // E9 is é in ISO-8859-1, so the test expects C3 A9, its UTF-8 form, with the line end
        // kept.
        builder.publicFile("messages.txt", "caf\xE9\r\n", 200, "ISO-8859-1");
        builder.publicFile("install.txt", "na\xC3\xAFve", 200, "utf-8");
        builder.publicFile("status.txt", "Closed for maintenance", 503);
        builder.publicFile("odd.txt", "ERROR: a reply all the same");
        service_ = std::make_unique<test::ReferenceService>(builder.write());
        endpoints_ = Endpoints{service_->baseUrl(), service_->publicFolder(), settings::clientPrefix()};
        ServiceThreadFixture::SetUp();
    }

    // Also checks that the command word is back at idle once the text is returned, so a test can
    // call this several times in a row.
    std::string fetch(const std::string& url) {
        std::string text = thread_->WaitForTextFetch(url);
        EXPECT_EQ(thread_->dldCommand.load(), kCommandIdle) << url;
        return text;
    }

    test::TempDir catalogue_;
    // Declared after catalogue_, so it is destroyed first, while the folder it was built from
    // still exists.
    std::unique_ptr<test::ReferenceService> service_;
    Endpoints endpoints_;
};

TEST_F(TextFetchTest, PublicFilesAreDecodedByTheirCharset) {
    EXPECT_EQ(fetch(publicFileUrl(endpoints_, "installer.ver")), "1.1.8");
    EXPECT_EQ(fetch(publicFileUrl(endpoints_, "messages.txt")), "caf\xC3\xA9\r\n");
    EXPECT_EQ(fetch(publicFileUrl(endpoints_, "install.txt")), "na\xC3\xAFve");
}

TEST_F(TextFetchTest, ErrorRepliesBecomeErrorTexts) {
    EXPECT_EQ(fetch(publicFileUrl(endpoints_, "nothing.txt")), "ERROR: HTTP/1.1 404 Not Found");
    const std::string status = fetch(publicFileUrl(endpoints_, "status.txt"));
    // The text comes from the status line; the body, "Closed for maintenance", does not appear in
    // it.
    EXPECT_EQ(status, "ERROR: HTTP/1.1 503 Service Unavailable");
    EXPECT_FALSE(isServiceAvailable(status));

    const test::ClosedPort closed;
    // Only the base address differs from endpoints_, so the failure comes from the connection and
    // not from an HTTP status.
    const Endpoints nowhere{closed.url("/"), endpoints_.publicFolder, endpoints_.clientPrefix};
    const std::string unreachable = fetch(publicFileUrl(nowhere, "status.txt"));
    EXPECT_TRUE(unreachable.starts_with("ERROR: ")) << unreachable;
    EXPECT_NE(unreachable.find("127.0.0.1"), std::string::npos) << unreachable;
}

// The typed answer tells a failed fetch from a reply whatever the reply
// says; its text is what the thread stores, for the seed's readers.
TEST_F(TextFetchTest, AFailedFetchIsToldByItsTypeNotByItsText) {
    const TextReply odd = thread_->fetchText(publicFileUrl(endpoints_, "odd.txt"));
    EXPECT_FALSE(odd.failed());
    EXPECT_EQ(odd.reply(), "ERROR: a reply all the same");
    EXPECT_EQ(thread_->dldResult.get(), odd.text());

    const TextReply missing = thread_->fetchText(publicFileUrl(endpoints_, "nothing.txt"));
    EXPECT_TRUE(missing.failed());
    // error() has no "ERROR: " prefix; the stored dldResult has it.
    EXPECT_EQ(missing.error(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(missing.reply(), "");
    EXPECT_EQ(thread_->dldResult.get(), "ERROR: HTTP/1.1 404 Not Found");

    // A reply after a failure is a reply again.
    EXPECT_FALSE(thread_->fetchText(publicFileUrl(endpoints_, "installer.ver")).failed());
}

TEST_F(TextFetchTest, CustomerRequestsCarryAKeyThatNeedsEncoding) {
    // The key is passed unencoded. A bare & would end the EID parameter and leave "KEY 1", which
    // the last check shows is refused, so a successful login means the whole key arrived.
    const std::string eid = endpoints_.clientPrefix + "KEY 1&2";
    const std::string login = fetch(customerScriptUrl(endpoints_, kRequestLogin, eid));
    EXPECT_TRUE(isLoginOk(login)) << login;
    EXPECT_EQ(ExtractToken('N', login), "Ann");
    EXPECT_EQ(ExtractToken('E', login), "ann@example.com");
    EXPECT_EQ(splitLines(fetch(customerScriptUrl(endpoints_, kRequestManifest, eid))),
              std::vector<std::string>{"1AAA"});
    EXPECT_FALSE(
        isLoginOk(fetch(customerScriptUrl(endpoints_, kRequestLogin, endpoints_.clientPrefix + "KEY 1"))));
}

} // namespace
} // namespace km
