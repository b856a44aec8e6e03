// The demo catalogue as the manager meets it: log in with the demo key, build
// the catalogue, fetch every package the way the install run does, and read
// every archive back.
#include "install/archive_reader.h"
#include "install/entry_inflater.h"
#include "local/file_io.h"
#include "local/settings.h"
#include "local/text_codec.h"
#include "session/connect_flow.h"
#include "session/service_requests.h"
#include "testkit/reference_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <set>

namespace km::test {
namespace {

// Relative path -> inflated contents of every entry.
std::map<std::string, std::string> unpack(const std::string& archivePath) {
    ArchiveReader reader(archivePath);
    EntryInflater inflater;
    std::map<std::string, std::string> files;
    ArchiveEntries entries = reader.entries();
    while (entries.next()) {
        const ArchiveEntry& entry = entries.entry();
        EXPECT_FALSE(entry.parts.finderStore) << entry.line;
        EXPECT_TRUE(inflater.inflate(reader.streamOf(entry))) << entry.line;
        files[entry.parts.relativePath] = std::string(inflater.output());
    }
    EXPECT_EQ(entries.dataEnd(), reader.fileSize());
    return files;
}

std::string get(httplib::Client& cli, const std::string& url, const std::string& base, int* status) {
    // The base ends in "/", which starts the path.
    auto res = cli.Get(url.substr(base.size() - 1).c_str());
    *status = res ? res->status : -1;
    return res ? res->body : std::string();
}

TEST(DemoCatalogueTest, EveryPackageReachesTheManagerIntact) {
    std::string key = readWholeFile(std::string(KM_DEMO_CATALOGUE_DIR) + "/DEMO_KEY");
    key = customerKeyFrom(key);
    ReferenceService service(KM_DEMO_CATALOGUE_DIR);
    Endpoints ep{service.baseUrl(), service.publicFolder(), settings::clientPrefix()};
    httplib::Client cli("127.0.0.1", service.port());
    std::string base = service.baseUrl();
    int status = 0;

    EXPECT_EQ(get(cli, publicFileUrl(ep, "status.txt"), base, &status), "OK");
    EXPECT_EQ(get(cli, publicFileUrl(ep, "installer.ver"), base, &status), settings::kProgramVersion);
    std::string eid = ep.clientPrefix + key;
    EXPECT_TRUE(isLoginOk(get(cli, customerScriptUrl(ep, kRequestLogin, eid), base, &status)));

    std::vector<std::string> manifest =
        splitLines(get(cli, customerScriptUrl(ep, kRequestManifest, eid), base, &status));
    completeManifest(manifest, true); // as on a computer with an AAX host
    std::set<std::string> ids(manifest.begin(), manifest.end());
    EXPECT_EQ(ids, (std::set<std::string>{"1MACAU", "1MACAUX", "2MACVST", "2MACVSTX", "2MACAAX", "3MACDEM",
                                          "0SD", "00DOCS", "00AS"}));

    CatalogueContext ctx{ep, key, get(cli, customerScriptUrl(ep, kRequestPackageBase, eid), base, &status),
                         splitLines(get(cli, customerScriptUrl(ep, kRequestReferences, eid), base, &status))};
    std::vector<std::string> descriptions =
        splitLines(get(cli, customerScriptUrl(ep, kRequestDescriptions, eid), base, &status));

    TempDir staging;
    std::map<std::string, std::map<std::string, std::string>> contents;
    for (const std::string& id : manifest) {
        SCOPED_TRACE(id);
        EXPECT_EQ(std::count_if(descriptions.begin(), descriptions.end(),
                                [&](const std::string& line) { return descriptionBelongsTo(line, id); }),
                  1);
        std::string url = ResolvePackageURL(id, ctx);
        ASSERT_EQ(url.rfind(base, 0), 0u) << url;
        httplib::Client fetch("127.0.0.1", service.port());
        bool reference = id.starts_with("00");
        fetch.set_follow_location(reference);
        if (!reference) {
            auto head = fetch.Head(url.substr(base.size() - 1).c_str());
            ASSERT_TRUE(head);
            EXPECT_EQ(head->status, 200);
        }
        std::string body = get(fetch, url, base, &status);
        EXPECT_EQ(status, 200);
        EXPECT_GE(body.size(), 800u) << "the manager takes shorter bodies for no archive";
        writeFileAtomic(staging.sub(id + ".qxp3"), body);
        contents[id] = unpack(staging.sub(id + ".qxp3"));
    }

    EXPECT_TRUE(contents["1MACAU"].count("Korvane.component/Contents/MacOS/Korvane"));
    EXPECT_TRUE(contents["2MACAAX"].count("Korvane.aaxplugin/Contents/MacOS/Korvane"));
    EXPECT_TRUE(contents["2MACAAX"].count("blendQ6.aaxplugin/Contents/MacOS/blendQ6"));
    EXPECT_TRUE(contents["0SD"].count("KV3.INI"));
    int stereo = 0;
    for (const auto& [path, bytes] : contents["0SD"]) {
        if (path.find(" _s") != std::string::npos && path.find(" CS ") != std::string::npos) {
            ++stereo;
            EXPECT_EQ(bytes.substr(0, 4), "RIFF");
            EXPECT_EQ(bytes.size() % 4, 0u) << path;
        }
    }
    EXPECT_GE(stereo, 2);
    ASSERT_EQ(contents["00DOCS"].size(), 1u);
    EXPECT_EQ(contents["00DOCS"].begin()->second.substr(0, 5), "%PDF-");
    EXPECT_NE(service.log().find("GET /refs/0DOCS.qxp3 302"), std::string::npos)
        << "one redirect before the manual";
}

} // namespace
} // namespace km::test
