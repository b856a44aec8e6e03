// Updates against web servers that were not written here: the system's
// nginx, apache and lighttpd serving the archive as a static file, with byte ranges
// as they serve them by default (lighttpd answers the first ten ranges of a
// request) and the archive's Repr-Digest added by their configuration.
#include "install/archive_sha256.h"
#include "install/archive_writer.h"
#include "install_run_fixture.h"
#include "local/file_io.h"
#include "testkit/apache_server.h"
#include "testkit/gzip_file.h"
#include "testkit/lighttpd_server.h"
#include "testkit/nginx_server.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace km {
namespace {

using test::ApacheServer;
using test::InstallRunTest;
using test::LighttpdServer;
using test::NginxServer;
using test::noise;
using test::TempDir;
using test::WebServerProcess;

constexpr int kFiles = 60;
constexpr std::size_t kFileSize = 64 * 1024;

// The server serving `root`, the file `path` below it with the header
// "Repr-Digest: `digest`".
using MakeServer = std::function<std::unique_ptr<WebServerProcess>(
    const std::string& root, const std::string& path, const std::string& digest)>;

struct ServerCase {
    const char* name;
    std::string program;
    MakeServer make;
    int mostRangeRequests; // GETs answered with 206
};

std::vector<ServerCase> serverCases() {
    return {
        {"nginx", NginxServer::program(),
         [](const std::string& root, const std::string& path, const std::string& digest) {
             return std::make_unique<NginxServer>(
                 NginxServer::program(), root,
                 "    location = " + path + " {\n      add_header Repr-Digest \"" + digest + "\";\n    }\n");
         },
         3},
        {"apache", ApacheServer::program(),
         [](const std::string& root, const std::string& path, const std::string& digest) {
             return std::make_unique<ApacheServer>(
                 ApacheServer::program(), root,
                 "<Location \"" + path + "\">\n  Header set Repr-Digest \"" + digest + "\"\n</Location>\n");
         },
         3},
        // Sixty trailers in batches of ten, after a first batch that shows it.
        {"lighttpd", LighttpdServer::program(),
         [](const std::string& root, const std::string& path, const std::string& digest) {
             return std::make_unique<LighttpdServer>(
                 LighttpdServer::program(), root,
                 "$HTTP[\"url\"] == \"" + path +
                     "\" {\n  setenv.add-response-header = (\"Repr-Digest\" => \"" + digest + "\")\n}\n");
         },
         8},
    };
}

class WebServerUpdateTest : public InstallRunTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(WebServerUpdateTest, AnUpdateFetchesOnlyTheChangedEntries) {
    const ServerCase& c = GetParam();
    if (c.program.empty())
        GTEST_SKIP() << c.name << " is not installed (scripts/install-deps.sh installs it)";

    const std::string id = "0NGINX";
    std::vector<ArchiveFile> staged;
    for (int i = 0; i < kFiles; ++i)
        staged.push_back({"Sounds/Kit/" + std::to_string(100 + i) + ".wav",
                          noise(kFileSize, static_cast<unsigned>(i + 1))});
    std::vector<ArchiveFile> fresh = staged;
    for (const int changed : {4, 31, 57})
        fresh[static_cast<std::size_t>(changed)].contents =
            noise(kFileSize, static_cast<unsigned>(1000 + changed));
    const std::string freshArchive = buildArchive(fresh);
    writeFileAtomic(archivePath(id), buildArchive(staged));

    TempDir site;
    makeDirs(site.sub("packages"));
    const std::string served = site.sub("packages/" + id + ".qxp3");
    writeFileAtomic(served, freshArchive);
    // A file changed within the last second gets a weak validator from
    // apache, which If-Range never matches: published archives are older.
    const timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes(served.c_str(), hourAgo), 0);
    const std::unique_ptr<WebServerProcess> server =
        c.make(site.path(), "/packages/" + id + ".qxp3", reprDigestValue(sha256OfFile(served)));
    const std::string error = server->start();
    ASSERT_EQ(error, "");

    fill(0, id, server->url("/packages/" + id + ".qxp3"), "2.0");
    runInstall();
    server->stop();

    const std::string log = logText();
    EXPECT_NE(log.find("Downloading [" + id + "]\nUpdating [" + id + "] from the staged archive: fetching "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" of " + std::to_string(freshArchive.size()) + " bytes (3 of 60 entries)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Full download of [" + id + "]"), std::string::npos) << log;

    std::uint64_t sent = 0;
    int ranged = 0;
    for (const WebServerProcess::Request& r : server->requests()) {
        if (r.path != "/packages/" + id + ".qxp3")
            continue;
        sent += r.bytesSent;
        ranged += r.status == 206 ? 1 : 0;
        EXPECT_TRUE(r.method == "HEAD" || r.status == 206) << r.method << " answered " << r.status;
    }
    EXPECT_GT(ranged, 0);
    EXPECT_LE(ranged, c.mostRangeRequests);
    EXPECT_LE(sent, freshArchive.size() / 10)
        << "bytes sent for a " << freshArchive.size() << "-byte archive";

    EXPECT_EQ(entry(0).dState.load(), kCompleted) << thread_->Errors.get();
    EXPECT_TRUE(readWholeFile(archivePath(id)) == freshArchive) << "the staged archive is not the new one";
    for (const ArchiveFile& f : fresh)
        EXPECT_TRUE(readWholeFile(folders_.content + "/" + f.relativePath) == f.contents) << f.relativePath;
    EXPECT_EQ(recorded(id), "2.0");
    EXPECT_TRUE(leftoverDownloads().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, WebServerUpdateTest, ::testing::ValuesIn(serverCases()),
                         [](const auto& server) { return std::string(server.param.name); });

// nginx with gzip_static always sends the .gz beside a file, encoded, to
// every client: the package fails with a line that names the encoding, and
// neither the archive nor a version is kept.
TEST_F(InstallRunTest, AnArchiveNginxSendsGzippedFailsItsPackage) {
    const std::string nginx = NginxServer::program();
    if (nginx.empty())
        GTEST_SKIP() << "nginx is not installed (scripts/install-deps.sh installs it)";
    // Larger than the manifest length that gzip's magic reads as (559,903
    // bytes): otherwise it would fail as a cut archive anyway.
    const std::string archive = buildArchive({{"Sounds/noise.wav", noise(700000, 11)}}, 0);
    TempDir site;
    makeDirs(site.sub("packages"));
    writeFileAtomic(site.sub("packages/0GZ.qxp3"), archive);
    writeFileAtomic(site.sub("packages/0GZ.qxp3.gz"), test::gzipOf(archive, 1, 0));
    NginxServer server(nginx, site.path(), "    location /packages/ { gzip_static always; }\n");
    ASSERT_EQ(server.start(), "");

    fill(0, "0GZ", server.url("/packages/0GZ.qxp3"), "2.0");
    runInstall();
    server.stop();

    EXPECT_EQ(thread_->Errors.get(),
              "\r\nERROR: the server sent the archive with Content-Encoding \"gzip\"; "
              "package archives are fetched only as they are (identity) @ Downloading URL");
    EXPECT_EQ(entry(0).dState.load(), kFailed);
    EXPECT_EQ(recorded("0GZ"), "");
    EXPECT_FALSE(pathExists(archivePath("0GZ")));
    EXPECT_FALSE(pathExists(folders_.content + "/Sounds"));
}

} // namespace
} // namespace km
