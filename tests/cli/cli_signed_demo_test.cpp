// The demo as scripts/run.sh shows it: the demo catalogue, whose release
// lists qxp3 release wrote and the demo key signed at build time, served by
// the reference service; the command line with the demo key pinned installs
// it online and from a carried folder.
#include "testkit/closed_port.h"
#include "tests/cli/cli_fixture.h"

#include "local/file_io.h"
#include "local/settings.h"

#include <gmock/gmock.h>

namespace km::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::map<std::string, std::string> demoRun() {
    const std::string pub = readWholeFile(std::string(KM_DEMO_RELEASE_KEY) + ".pub");
    const std::size_t line = pub.find('\n') + 1;
    return {{"KM_CUSTOMER_KEY", readWholeFile(std::string(KM_DEMO_CATALOGUE_DIR) + "/DEMO_KEY")},
            {"KM_TEST_RELEASE_KEYS", pub.substr(line, pub.find('\n', line) - line)}};
}

TEST(SignedDemoTest, TheSignedDemoInstallsOnlineAndFromACarriedFolder) {
    ReferenceService service(KM_DEMO_CATALOGUE_DIR, settings::publicFolder());
    CliUser online;
    online.useServerBase(service.baseUrl());
    const CliResult installed = online.run({"install", "--all"}, demoRun());
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    EXPECT_THAT(installed.out, HasSubstr(", serial 1, valid until "));
    EXPECT_THAT(installed.out, Not(HasSubstr("failed")));

    TempDir drive("km-usb");
    const CliResult downloaded = online.run({"download", "--to", drive.sub("Korvane")}, demoRun());
    ASSERT_EQ(downloaded.status, 0) << downloaded.out << downloaded.err;
    service.stop();

    CliUser studio;
    const ClosedPort nowhere;
    studio.useServerBase(nowhere.url("/"));
    const CliResult carried = studio.run({"install", "--from", drive.sub("Korvane"), "--all"}, demoRun());
    ASSERT_EQ(carried.status, 0) << carried.out << carried.err;
    EXPECT_THAT(carried.out, HasSubstr(", serial 1, valid until "));
    EXPECT_EQ(readWholeFile(studio.recordPath()), readWholeFile(online.recordPath()));

    // The later publication (serial 2) is accepted; going back to 1 is a rollback.
    ReferenceService later(std::string(KM_DEMO_CATALOGUE_DIR) + "/v2", settings::publicFolder());
    online.useServerBase(later.baseUrl());
    ASSERT_EQ(online.run({"list"}, demoRun()).status, 0);
    const CliResult back = online.run({"install", "--from", drive.sub("Korvane"), "--all"}, demoRun());
    EXPECT_EQ(back.status, 2);
    EXPECT_THAT(back.err, HasSubstr("its serial 1 is lower than 2, which this computer accepted before"));
}

} // namespace
} // namespace km::test
