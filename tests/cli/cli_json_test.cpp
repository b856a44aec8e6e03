// The command line's JSON lines: each parses and follows the schema.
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

// Runs one install in JSON mode with a single failing package and checks the event stream it
// prints. The parsed events are walked twice: the first pass checks each event's fields against a
// table and condenses the kinds into their order of appearance, the second gathers final states
// and error texts and checks the progress wording. The end event's totals are compared with the
// same outcome, three packages completed and one failed.
TEST_F(CliCommandsTest, JsonLinesParseAndFollowTheSchema) {
    useCatalogue({{"2KORVST", "head=404"}});
    CliResult result = run({"install", "--all", "--json"}, kWithKey);
    EXPECT_EQ(result.status, 1);
    // Although the run fails, stderr stays empty: in this mode the failure text travels as error
    // events on stdout.
    EXPECT_EQ(result.err, "");
    const std::vector<nlohmann::json> events = jsonLines(result.out);
    ASSERT_FALSE(events.empty());

    // Required fields and their kinds per event.
    const std::map<std::string, std::map<std::string, nlohmann::json::value_t>> schema = {
        {"notice", {{"text", nlohmann::json::value_t::string}}},
        {"login", {{"ok", nlohmann::json::value_t::boolean}, {"text", nlohmann::json::value_t::string}}},
        {"row",
         {{"id", nlohmann::json::value_t::string},
          {"name", nlohmann::json::value_t::string},
          {"version", nlohmann::json::value_t::string},
          {"size", nlohmann::json::value_t::string},
          {"state", nlohmann::json::value_t::string}}},
        {"summary", {{"text", nlohmann::json::value_t::string}}},
        {"started", {{"id", nlohmann::json::value_t::string}, {"name", nlohmann::json::value_t::string}}},
        {"progress",
         {{"id", nlohmann::json::value_t::string},
          {"downloading", nlohmann::json::value_t::boolean},
          {"text", nlohmann::json::value_t::string}}},
        {"finished", {{"id", nlohmann::json::value_t::string}, {"state", nlohmann::json::value_t::string}}},
        {"error", {{"text", nlohmann::json::value_t::string}}},
        {"end",
         {{"exit_code", nlohmann::json::value_t::number_integer},
          {"completed", nlohmann::json::value_t::number_integer},
          {"failed", nlohmann::json::value_t::number_integer},
          {"up_to_date", nlohmann::json::value_t::number_integer},
          {"cancelled", nlohmann::json::value_t::boolean}}},
    };
    std::vector<std::string> order;
    // The table lists required fields only, so an event may carry more, such as the percent and
    // total read further down.
    for (const nlohmann::json& event : events) {
        ASSERT_TRUE(event.is_object());
        ASSERT_TRUE(event.contains("event") && event["event"].is_string()) << event.dump();
        const std::string kind = event["event"];
        // Adding an event kind to the output means adding it to the table, or this stops the test;
        // it also keeps schema.at below from throwing.
        ASSERT_TRUE(schema.contains(kind)) << "unknown event " << event.dump();
        for (const auto& [field, type] : schema.at(kind)) {
            ASSERT_TRUE(event.contains(field)) << kind << " without " << field;
            const auto actual = event[field].type();
            // The JSON parser stores a non-negative integer as unsigned, so an exit_code of 1
            // never arrives as number_integer. Both kinds are accepted for integer fields, while a
            // value such as 1.0 is still refused.
            const bool integerLike = type == nlohmann::json::value_t::number_integer &&
                                     actual == nlohmann::json::value_t::number_unsigned;
            EXPECT_TRUE(actual == type || integerLike) << kind << "." << field << " in " << event.dump();
        }
        // Collapses neighbours of the same kind: four row events in sequence become one "row",
        // which lets the fixed positions below hold whatever the number of packages.
        if (order.empty() || order.back() != kind)
            order.push_back(kind);
    }
    // A first run: the notice, the login, the rows and the summary, the run, its error line, the end.
    EXPECT_EQ(order.front(), "notice");
    EXPECT_EQ(order[1], "login");
    EXPECT_EQ(order[2], "row");
    EXPECT_EQ(order[3], "summary");
    // Between the summary and the end no order is pinned, as started, progress and finished events
    // repeat for each package.
    EXPECT_EQ(order.back(), "end");
    const nlohmann::json& end = events.back();
    EXPECT_EQ(end["exit_code"], 1);
    // Four packages are offered and 2KORVST fails, which leaves three.
    EXPECT_EQ(end["completed"], 3);
    EXPECT_EQ(end["failed"], 1);
    EXPECT_EQ(end["cancelled"], false);

    std::map<std::string, std::string> finished;
    std::vector<std::string> errors;
    for (const nlohmann::json& event : events) {
        if (event["event"] == "finished")
            finished[event["id"]] = event["state"];
        if (event["event"] == "error")
            errors.push_back(event["text"]);
        // A total of 0 means no size was announced, so such a download falls to the other branch,
        // where no percentage may appear.
        if (event["event"] == "progress" && event["downloading"] == true && event["total"] != 0) {
            // A download with an announced size shows the window's progress line.
            EXPECT_TRUE(isProgressText(event["text"].get<std::string>())) << event.dump();
        } else if (event["event"] == "progress") {
            // Otherwise the current step, and no percentage.
            EXPECT_EQ(event["percent"], 0) << event.dump();
            EXPECT_THAT(event["text"].get<std::string>(), Not(HasSubstr("% of "))) << event.dump();
        }
    }
    EXPECT_EQ(
        finished,
        (std::map<std::string, std::string>{
            {"0SD", "completed"}, {"1KORVAU", "completed"}, {"2KORVST", "failed"}, {"00DOCS", "completed"}}));
    // The single failure gives two error events, one for each line of its text, and comparing the
    // whole vector fixes their order and excludes further errors.
    EXPECT_EQ(errors,
              (std::vector<std::string>{"File unavailable [2KORVST] Code:0", "HTTP/1.1 404 Not Found"}));
}

} // namespace
} // namespace km::test
