// Replies no honest service sends to an archive request: an encoded body, a
// redirect, a header line of a megabyte, binary bytes where text belongs.
// Each fails its package with a line that says what the server did, shows
// none of the server's bytes raw, installs and records nothing, and the run
// goes on.
#include "canned_reply_server.h"
#include "install_run_fixture.h"
#include "local/file_io.h"
#include "testkit/gzip_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace km {
namespace {

using test::CannedReplyServer;
using test::InstallRunTest;
using ::testing::Each;
using ::testing::HasSubstr;

std::string reply(const std::string& status, const std::string& fields, const std::string& body,
                  bool withBody = true) {
    return "HTTP/1.1 " + status + "\r\n" + fields + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + (withBody ? body : std::string());
}

const char* const kEncodedLine = "ERROR: the server sent the archive with Content-Encoding \"gzip\"; package "
                                 "archives are fetched only as they are (identity) @ Downloading URL";

TEST_F(InstallRunTest, AHostileReplyFailsItsPackageWithALineThatSaysWhatTheServerDid) {
    const std::string archive = buildArchive({{"Korvane3/x/data.bin", test::noise(5000, 3)}});
    const std::string gzipped = test::gzipOf(archive, 1, 0);
    // The manifest holds a control character where the size text should be.
    std::string binary = std::string("\x0A\x00\x00\x00", 4) + "a~,\xE9?\x16\x01\x02\x03\x04";
    binary.resize(2000, '\xFE');
    const std::string statusNoise = "HTTP/1.1 500 \x01\xFF\xFE" + std::string(300, 'x');

    struct Case {
        const char* what;
        std::string head; // the reply to the HEAD; empty: the plain archive's
        std::string get;  // the reply to the GET; empty: the plain archive
        std::string errors;
    };
    CannedReplyServer server;
    const std::string plainHead = reply("200 OK", "", archive, false);
    const std::vector<Case> cases = {
        {"gzip to HEAD and GET", reply("200 OK", "Content-Encoding: gzip\r\n", gzipped, false),
         reply("200 OK", "Content-Encoding: gzip\r\n", gzipped), kEncodedLine},
        {"gzip to the GET only", "", reply("200 OK", "Content-Encoding:  GZIP \r\n", gzipped),
         std::string(kEncodedLine).replace(std::string(kEncodedLine).find("gzip"), 4, "GZIP")},
        {"a redirect to HEAD", reply("302 Found", "Location: http://mirror.example:8080/a.qxp3\r\n", ""), "",
         "File unavailable [1C] Code:0\r\nHTTP/1.1 302 Found\r\nthe server redirected to "
         "mirror.example:8080; "
         "package archives are fetched only from their own address"},
        {"a redirect to the GET only", "",
         reply("307 Temporary Redirect", "Location: https://cdn.example/x\r\n", ""),
         "ERROR: HTTP/1.1 307 Temporary Redirect @ Downloading URL\r\nthe server redirected to cdn.example; "
         "package archives are fetched only from their own address"},
        {"a header line of 1 MiB",
         reply("200 OK", "X-Padding: " + std::string(1 << 20, 'p') + "\r\n", "", false), "",
         "File unavailable [1E] Code:0\r\nThe server's reply headers are too large"},
        {"binary bytes in the status line", statusNoise + "\r\nContent-Length: 0\r\n\r\n", "",
         "File unavailable [1F] Code:0\r\nHTTP/1.1 500 \\x01\\xFF\\xFE" + std::string(104, 'x') + "\u2026"},
        {"binary bytes for an archive", "", reply("200 OK", "", binary),
         "[1G.qxp3] Installation Error: '1G.qxp3' is not a package archive (its manifest is not text) "
         "@Check manifest"},
    };
    std::string errors;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string id = std::string("1") + static_cast<char>('A' + i);
        const std::string path = "/" + id + ".qxp3";
        server.answer("HEAD", path, cases[i].head.empty() ? plainHead : cases[i].head);
        server.answer("GET", path, cases[i].get.empty() ? reply("200 OK", "", archive) : cases[i].get);
        errors += "\r\n" + cases[i].errors;
    }
    server.answer("HEAD", "/1OK.qxp3", plainHead);
    server.answer("GET", "/1OK.qxp3", reply("200 OK", "", archive));
    server.start();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string id = std::string("1") + static_cast<char>('A' + i);
        fill(static_cast<int>(i), id, server.url("/" + id + ".qxp3"), "2.0");
    }
    fill(static_cast<int>(cases.size()), "1OK", server.url("/1OK.qxp3"), "2.0");
    runInstall();

    EXPECT_EQ(thread_->Errors.get(), errors);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string id = std::string("1") + static_cast<char>('A' + i);
        EXPECT_EQ(entry(static_cast<int>(i)).dState.load(), kFailed);
        EXPECT_EQ(recorded(id), "");
    }
    // Every line the log got is text.
    const std::string log = logText();
    EXPECT_EQ(toValidUtf8(log), log);
    EXPECT_EQ(log.find('\x01'), std::string::npos);
    // The run went on, and the one good package is the only one installed.
    EXPECT_EQ(entry(static_cast<int>(cases.size())).dState.load(), kCompleted);
    EXPECT_EQ(recorded("1OK"), "2.0");
    EXPECT_EQ(readWholeFile(folders_.components + "/Korvane3/x/data.bin").size(), 5000u);
    // Every request asked for the archive as it is.
    EXPECT_THAT(server.requests(), Each(HasSubstr("\r\nAccept-Encoding: identity\r\n")));
}

} // namespace
} // namespace km
