// The customer key: never in the arguments or the output, masked exactly as
// sent, read from the first line of a key file.
#include "testkit/closed_port.h"
#include "tests/cli/cli_test_helpers.h"

#include "local/file_io.h"
#include "local/ini_file.h"
#include "local/instance_lock.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace km::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(CliCommandsTest, TheKeyNeverAppearsInTheArgumentsOrTheOutput) {
    useCatalogue({{"1KORVAU", "rate=400000"}});
    makeDirs(home());
    writeFileAtomic(home() + "/key.txt", std::string(kCustomerKey) + "\n");
    auto process = start({"install", "--all", "--json", "--key-file", home() + "/key.txt"});
    ASSERT_TRUE(waitFor(30s, [&] { return hasEvent(process->out(), "progress", "1KORVAU", true); }))
        << process->out() << process->err();
    const std::string arguments = process->commandLine();
    ASSERT_FALSE(arguments.empty());
    EXPECT_THAT(arguments, Not(HasSubstr(kCustomerKey)));
    ASSERT_EQ(process->wait(1min), 0) << process->err();
    EXPECT_THAT(process->out() + process->err(), Not(HasSubstr(kCustomerKey)));
    // Nowhere in the home folder (the log, the record) but the key store and
    // the key file it was read from.
    EXPECT_EQ(fileHolding(home(), kCustomerKey, {keyStorePath(), home() + "/key.txt"}), "");
    // The connect remembered it, so a later run needs no key.
    EXPECT_EQ(readWholeFile(keyStorePath()), kCustomerKey);
    CliResult later = run({"list"});
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_THAT(later.out + later.err, Not(HasSubstr(kCustomerKey)));

    // A refused key is not echoed either.
    CliResult refused = run({"list"}, {{"KM_CUSTOMER_KEY", "WRONG-KEY-123456"}});
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "Unknown customer key. Please check the key in your delivery e-mail.\n");
    EXPECT_THAT(refused.out + refused.err, Not(HasSubstr("WRONG-KEY-123456")));
}

TEST_F(CliCommandsTest, AKeyGivenWithBlanksIsMaskedExactlyAsSent) {
    // The service echoes the key it was sent in the customer's name.
    loginReply(std::string("OK[N=Echo ") + kCustomerKey + "][E=casey@example.test]");
    makeDirs(home());
    struct Case {
        const char* name;
        std::string environmentKey;
        std::string keyFile; // its contents; none when empty
    };
    for (const Case& c : std::vector<Case>{
             {"trailing tab", std::string(kCustomerKey) + "\t", ""},
             {"leading blank", std::string(" ") + kCustomerKey, ""},
             {"blanks both sides", std::string(" \t") + kCustomerKey + " \r", ""},
             {"key file with blanks", "", std::string("  ") + kCustomerKey + " \t\n"},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"list"};
        if (!c.keyFile.empty()) {
            writeFileAtomic(home() + "/key.txt", c.keyFile);
            args = {"list", "--key-file", home() + "/key.txt"};
        }
        for (bool json : {false, true}) {
            std::vector<std::string> withJson = args;
            if (json)
                withJson.push_back("--json");
            CliResult result = run(withJson, {{"KM_CUSTOMER_KEY", c.environmentKey}});
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_THAT(result.out + result.err, Not(HasSubstr(kCustomerKey))) << json;
            // The blank before the key is the service's own text: it stays.
            EXPECT_THAT(result.out, HasSubstr("Logged in as Echo *** (casey@example.test)")) << json;
        }
    }
}

TEST_F(CliCommandsTest, AKeyFileIsReadOnlyToItsFirstLine) {
    makeDirs(home());
    const std::string keyFile = home() + "/key.txt";
    writeFileAtomic(keyFile, std::string(kCustomerKey) + "\n");
    // 3 GB after the key, in a sparse file: nothing of it is read.
    ASSERT_EQ(::truncate(keyFile.c_str(), 3LL << 30), 0);
    CliResult result = run({"list", "--key-file", keyFile});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("Logged in as Casey Tester"));
}

} // namespace
} // namespace km::test
