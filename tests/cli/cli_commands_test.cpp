// The command line against the reference download service, run as a user or
// a script runs it: list, install, the errors and exit codes, the JSON lines,
// Ctrl+C, the customer key's secrecy and one manager at a time.
#include "tests/cli/cli_fixture.h"

#include "local/file_io.h"
#include "local/ini_file.h"
#include "local/instance_lock.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>

namespace km::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

const std::map<std::string, std::string> kWithKey{{"KM_CUSTOMER_KEY", kCustomerKey}};

constexpr const char* kFourNew = "New files are available! (INSTALLS: 4). Click [Start Install] to proceed "
                                 "with download and installation.";
constexpr const char* kUpToDate = "Your installation is up-to-date.";

// True when `text` is "<digits>% of <digits>kB @<digits>kB/s", the
// window's progress line.
bool isProgressText(std::string_view text) {
    auto number = [&text]() {
        std::size_t n = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9')
            ++n;
        text.remove_prefix(n);
        return n > 0;
    };
    auto word = [&text](std::string_view w) {
        if (!text.starts_with(w))
            return false;
        text.remove_prefix(w.size());
        return true;
    };
    return number() && word("% of ") && number() && word("kB @") && number() && word("kB/s") && text.empty();
}

// True when some "<prefix><progress text><suffix>" stands in `out`.
bool hasProgressLine(const std::string& out, std::string_view prefix, std::string_view suffix) {
    for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
        const std::size_t begin = at + prefix.size();
        const std::size_t end = out.find(suffix, begin);
        if (end != std::string::npos && isProgressText(std::string_view(out).substr(begin, end - begin)))
            return true;
    }
    return false;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> events;
    for (const std::string& line : lines(text)) {
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(event.is_discarded()) << "not a JSON object: " << line;
        if (!event.is_discarded())
            events.push_back(event);
    }
    return events;
}

// True once the output holds a whole line with an event of `kind` for `id`.
bool hasEvent(const std::string& out, const std::string& kind, const std::string& id,
              bool downloading = false) {
    for (const std::string& line : lines(out)) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object() && event.value("event", "") == kind && event.value("id", "") == id &&
            (!downloading || event.value("downloading", false)))
            return true;
    }
    return false;
}

bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// True when any file under `folder` holds `needle`.
bool anyFileHolds(const std::string& folder, const std::string& needle) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "key-store" &&
            readWholeFile(entry.path().string()).find(needle) != std::string::npos)
            return true;
    }
    return false;
}

int archiveGets(const std::string& serviceLog) {
    int count = 0;
    for (const std::string& line : lines(serviceLog))
        count += line.starts_with("GET /packages/") || line.starts_with("GET /refs/") ||
                         line.starts_with("GET /dld_maindl.php")
                     ? 1
                     : 0;
    return count;
}

using CliCommandsTest = CliFixture;

TEST_F(CliCommandsTest, ListOnAFreshInstallationShowsEveryPackageAsNew) {
    CliResult result = run({"list"}, kWithKey);
    ASSERT_EQ(result.status, 0) << result.err;
    // A first run: the service's notice comes first, as the window shows it at start.
    EXPECT_EQ(result.out, "Welcome! Enter the customer key from your delivery e-mail and press Connect.\n"
                          "Logged in as Casey Tester (casey@example.test)\n"
                          "0SD\tKorvane Sounds\t1.0.0\t2 MB\tnew\n"
                          "1KORVAU\tKorvane AU\t1.0.0\t3 MB\tnew\n"
                          "2KORVST\tKorvane VST\t1.0.0\t1 MB\tnew\n"
                          "00DOCS\tKorvane Manual\t1.0.0\t1 MB\tnew\n" +
                              std::string(kFourNew) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(archiveGets(serviceLog()), 0);
}

TEST_F(CliCommandsTest, ListAfterAnEarlierRunShowsUpdatesAndUpToDatePackages) {
    useCatalogue({}, "1.1.0");
    writeRecord({{"0SD", "1.0.0"}, {"1KORVAU", "1.0.0"}, {"2KORVST", "1.0.0"}, {"00DOCS", "1.0.0"}});
    CliResult result = run({"list"}, kWithKey);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("0SD\tKorvane Sounds\t1.0.0\t2 MB\tup-to-date\n"));
    EXPECT_THAT(result.out, HasSubstr("2KORVST\tKorvane VST\t1.1.0\t1 MB\tupdate\n"));
    EXPECT_THAT(
        result.out,
        HasSubstr("New files are available! (UPDATES: 1). Click [Start Install] to proceed with download "
                  "and installation.\n"));
}

TEST_F(CliCommandsTest, InstallAllInstallsWhatTheWindowWouldAndASecondRunFindsAllUpToDate) {
    useCatalogue({}, "1.1.0");
    // The window's rows would start with: 0SD and 1KORVAU INSTALL, 2KORVST
    // UPDATE, 00DOCS UP-TO-DATE (left alone).
    writeRecord({{"2KORVST", "1.0.0"}, {"00DOCS", "1.0.0"}});
    CliResult first = run({"install", "--all"}, kWithKey);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_THAT(first.out, HasSubstr("  0SD: completed\n"));
    EXPECT_THAT(first.out, HasSubstr("  1KORVAU: completed\n"));
    EXPECT_THAT(first.out, HasSubstr("  2KORVST: completed\n"));
    EXPECT_THAT(first.out, HasSubstr("  00DOCS: up-to-date\n"));
    EXPECT_EQ(archiveGets(serviceLog()), 3) << serviceLog();
    EXPECT_EQ(readWholeFile(componentsFile()), noise(1'000'000, 2));
    EXPECT_EQ(readWholeFile(vstFile()), noise(5000, 3));
    IniFile record(recordPath());
    EXPECT_EQ(record.readString("Packages", "0SD"), "1.0.0");
    EXPECT_EQ(record.readString("Packages", "1KORVAU"), "1.0.0");
    EXPECT_EQ(record.readString("Packages", "2KORVST"), "1.1.0");
    EXPECT_EQ(record.readString("Packages", "00DOCS"), "1.0.0");

    CliResult second = run({"install", "--all"}, kWithKey);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_THAT(second.out, HasSubstr(std::string(kUpToDate) + "\n"));
    for (const char* id : {"0SD", "1KORVAU", "2KORVST", "00DOCS"})
        EXPECT_THAT(second.out, HasSubstr(std::string("  ") + id + ": up-to-date\n"));
    EXPECT_EQ(archiveGets(serviceLog()), 3) << "the second run downloaded something";
}

TEST_F(CliCommandsTest, InstallNarrowsTheWindowsChoicesToWhatWasAsked) {
    useCatalogue({}, "1.1.0");
    writeRecord({{"2KORVST", "1.0.0"}});
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> completed;
    };
    // Each case on the record the previous one left.
    for (const Case& c : std::vector<Case>{{{"install", "--updates"}, {"2KORVST"}},
                                           {{"install", "1korvau", "00DOCS"}, {"1KORVAU", "00DOCS"}},
                                           {{"install", "0SD", "1KORVAU"}, {"0SD"}}}) {
        CliResult result = run(c.args, kWithKey);
        ASSERT_EQ(result.status, 0) << c.args[1] << ": " << result.err;
        std::set<std::string> completed;
        for (const std::string& line : lines(result.out))
            if (line.ends_with(": completed"))
                completed.insert(line.substr(2, line.size() - 2 - std::string(": completed").size()));
        EXPECT_EQ(completed, c.completed) << c.args[1];
    }
    CliResult unknown = run({"install", "NOSUCH"}, kWithKey);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "Not offered to this customer: NOSUCH\n");
}

TEST_F(CliCommandsTest, AFailingPackageGivesExitCodeOneAndTheErrorText) {
    useCatalogue({{"1KORVAU", "head=404"}});
    CliResult result = run({"install", "--all"}, kWithKey);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.out, HasSubstr("  1KORVAU: failed\n"));
    EXPECT_THAT(result.out, HasSubstr("  2KORVST: completed\n"));
    EXPECT_EQ(result.err, "The following errors were encountered during the installation:\n\n\n"
                          "File unavailable [1KORVAU] Code:0\n\n"
                          "Please email \"" +
                              logPath() + "\" to Quendal tech support for assistance.\n");
}

TEST_F(CliCommandsTest, JsonLinesParseAndFollowTheSchema) {
    useCatalogue({{"2KORVST", "head=404"}});
    CliResult result = run({"install", "--all", "--json"}, kWithKey);
    EXPECT_EQ(result.status, 1);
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
    for (const nlohmann::json& event : events) {
        ASSERT_TRUE(event.is_object());
        ASSERT_TRUE(event.contains("event") && event["event"].is_string()) << event.dump();
        const std::string kind = event["event"];
        ASSERT_TRUE(schema.contains(kind)) << "unknown event " << event.dump();
        for (const auto& [field, type] : schema.at(kind)) {
            ASSERT_TRUE(event.contains(field)) << kind << " without " << field;
            const auto actual = event[field].type();
            const bool integerLike = type == nlohmann::json::value_t::number_integer &&
                                     actual == nlohmann::json::value_t::number_unsigned;
            EXPECT_TRUE(actual == type || integerLike) << kind << "." << field << " in " << event.dump();
        }
        if (order.empty() || order.back() != kind)
            order.push_back(kind);
    }
    // A first run: the notice, the login, the rows and the summary, the run, its error line, the end.
    EXPECT_EQ(order.front(), "notice");
    EXPECT_EQ(order[1], "login");
    EXPECT_EQ(order[2], "row");
    EXPECT_EQ(order[3], "summary");
    EXPECT_EQ(order.back(), "end");
    const nlohmann::json& end = events.back();
    EXPECT_EQ(end["exit_code"], 1);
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
    EXPECT_EQ(errors, std::vector<std::string>{"File unavailable [2KORVST] Code:0"});
}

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
    // Nowhere in the home folder but the key store (the log, the record).
    EXPECT_FALSE(anyFileHolds(home() + "/Music", kCustomerKey));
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

TEST_F(CliCommandsTest, CtrlCDuringADownloadCancelsTheRunAndExits130) {
    // 1 MB at 100 kB/s: ten seconds, long enough to be cut.
    useCatalogue({{"1KORVAU", "rate=100000"}});
    writeRecord({{"OTHER", "7.0"}});
    auto process = start({"install", "--all", "--json"}, kWithKey);
    ASSERT_TRUE(waitFor(30s, [&] { return hasEvent(process->out(), "progress", "1KORVAU", true); }))
        << process->out() << process->err();
    ASSERT_EQ(::kill(process->pid(), SIGINT), 0);
    EXPECT_EQ(process->wait(20s), 130) << process->out() << process->err();

    const std::vector<nlohmann::json> events = jsonLines(process->out());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "end");
    EXPECT_EQ(events.back()["cancelled"], true);
    EXPECT_EQ(events.back()["exit_code"], 130);
    std::map<std::string, std::string> finished;
    for (const nlohmann::json& event : events)
        if (event["event"] == "finished")
            finished[event["id"]] = event["state"];
    EXPECT_EQ(finished["0SD"], "completed");
    EXPECT_EQ(finished["1KORVAU"], "failed"); // the cut download ends as a transfer error
    EXPECT_EQ(finished["2KORVST"], "not-run");

    // The record is whole: the earlier entry and the one installed before the cancel.
    const std::string bytes = readWholeFile(recordPath());
    EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF"));
    IniFile record(recordPath());
    EXPECT_EQ(record.readString("Packages", "OTHER"), "7.0");
    EXPECT_EQ(record.readString("Packages", "0SD"), "1.0.0");
    EXPECT_FALSE(record.hasKey("Packages", "1KORVAU"));
    // What arrived is kept for resuming, never under the archive's own name.
    EXPECT_FALSE(fileExists(stagingFolder() + "/1KORVAU.qxp3"));
    EXPECT_TRUE(fileExists(stagingFolder() + "/1KORVAU.qxp3.partial"));
}

TEST_F(CliCommandsTest, ASecondManagerIsRefusedWhileTheFirstRunsAndAllowedAfterItWasKilled) {
    useCatalogue({{"1KORVAU", "rate=100000"}});
    auto first = start({"install", "--all", "--json"}, kWithKey);
    ASSERT_TRUE(waitFor(30s, [&] { return hasEvent(first->out(), "progress", "1KORVAU", true); }))
        << first->out() << first->err();

    CliResult second = run({"list"}, kWithKey);
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err, std::string(kAnotherInstanceMessage) + "\n");
    // The installed program is refused the same way, before it needs the service.
    auto program = start({"status"}, kWithKey, false, KM_CLI_PROGRAM);
    EXPECT_EQ(program->wait(30s), 2);
    EXPECT_EQ(program->err(), std::string(kAnotherInstanceMessage) + "\n");
    // The refused runs left the running manager's log alone.
    EXPECT_THAT(readWholeFile(logPath()), HasSubstr("Downloading [1KORVAU]"));

    ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
    EXPECT_EQ(first->wait(10s), 128 + SIGKILL);
    EXPECT_TRUE(fileExists(home() + "/Music/Korvane3/" + kInstanceLockName)); // left behind, and harmless
    CliResult third = run({"list"}, kWithKey);
    EXPECT_EQ(third.status, 0) << third.err;
}

TEST_F(CliCommandsTest, ATerminalGetsOneProgressLineRedrawnInPlace) {
    useCatalogue({{"1KORVAU", "rate=500000"}});
    auto process = start({"install", "1KORVAU"}, kWithKey, true);
    ASSERT_EQ(process->wait(1min), 0) << process->err();
    const std::string out = process->out();
    // "\r  1KORVAU: 40% of 1000kB @500kB/s" and the rest of the old text cleared.
    EXPECT_TRUE(hasProgressLine(out, "\r  1KORVAU: ", "\x1b[K")) << ::testing::PrintToString(out);
    // The finished line replaces the progress line instead of following it.
    EXPECT_THAT(out, HasSubstr("\r\x1b[K  1KORVAU: completed"));
}

TEST(CliStatusTest, StatusReportsTheServiceAndItsChecksGiveExitCodeThree) {
    struct Case {
        const char* name;
        std::string status;
        std::string version;
        int exitCode;
        std::string err;
    };
    for (const Case& c : std::vector<Case>{
             {"available", "OK", "1.1.7", 0, ""},
             {"unavailable", "Closed for maintenance.", "1.1.7", 3, ""},
             {"newer manager", "OK", "1.1.8", 3,
              "A new version of KorvaneManager is available. Download it from "},
         }) {
        SCOPED_TRACE(c.name);
        CliUser user;
        user.publicFile("status.txt", c.status);
        user.publicFile("installer.ver", c.version);
        CliResult result = user.run({"status"});
        EXPECT_EQ(result.status, c.exitCode);
        EXPECT_EQ(result.out,
                  "Service status: " + c.status + "\nNewest manager version: " + c.version + "\n");
        if (c.err.empty())
            EXPECT_EQ(result.err, "");
        else
            EXPECT_THAT(result.err, HasSubstr(c.err));
    }
}

TEST_F(CliCommandsTest, UsageAndConfigurationErrorsGiveExitCodeTwo) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string err;
    };
    for (const Case& c : std::vector<Case>{
             {{"list"}, {}, "No customer key"},
             {{"list", "--key-file", "/nonexistent/key"}, kWithKey, "Cannot read the key file"},
             {{"list", "--key", kCustomerKey}, {}, "never an argument"},
             {{"uninstall"}, {}, "give --yes"},
         }) {
        CliResult result = run(c.args, c.env);
        EXPECT_EQ(result.status, 2) << c.args.back();
        EXPECT_THAT(result.err, HasSubstr(c.err));
        EXPECT_THAT(result.out + result.err, Not(HasSubstr(kCustomerKey)));
    }
    // Nothing was removed by the uninstall that was not confirmed.
    EXPECT_TRUE(dirExists(installer()));
}

TEST_F(CliCommandsTest, UninstallWithYesRemovesTheProduct) {
    ASSERT_EQ(run({"install", "--all"}, kWithKey).status, 0);
    ASSERT_TRUE(fileExists(componentsFile()));
    // Without an AAX bundle to remove the privileged step fails, as in the window.
    CliResult failed = run({"uninstall", "--yes"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(failed.err, HasSubstr("Could not remove Korvane AAX Plugin!\n"));
    EXPECT_EQ(failed.out, "");

    ASSERT_TRUE(makeDirs(systemFolder() + "/AAX/Korvane.aaxplugin"));
    CliResult result = run({"uninstall", "--yes"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Korvane has been uninstalled.\n");
    EXPECT_FALSE(pathExists(componentsFile()));
    EXPECT_FALSE(pathExists(vstFile()));
    EXPECT_FALSE(pathExists(systemFolder() + "/AAX/Korvane.aaxplugin"));
    EXPECT_FALSE(dirExists(home() + "/Music/Korvane3/Installer"));
    EXPECT_FALSE(pathExists(keyStorePath()));
    EXPECT_FALSE(pathExists(home() + "/Library/Application Support/Korvane3"));
}

TEST_F(CliCommandsTest, UninstallKeepsTheUsersFilesInAContentFolderOfTheirChoosing) {
    // The user moved the library into Documents, where their own files are.
    makeDirs(home() + "/Music/Korvane3");
    writeFileAtomic(home() + "/Music/Korvane3/sllink.txt", "~/Documents\n");
    makeDirs(home() + "/Documents");
    writeFileAtomic(home() + "/Documents/thesis.txt", "years of work");
    ASSERT_EQ(run({"install", "--all"}, kWithKey).status, 0);
    ASSERT_TRUE(fileExists(home() + "/Documents/Sounds/Kit1/Kick.wav"));
    ASSERT_TRUE(makeDirs(systemFolder() + "/AAX/Korvane.aaxplugin"));

    CliResult result = run({"uninstall", "--yes"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "Korvane has been uninstalled.\nKept 1 file that Korvane did not install in ~/Documents.\n");
    EXPECT_EQ(readWholeFile(home() + "/Documents/thesis.txt"), "years of work");
    EXPECT_FALSE(pathExists(home() + "/Documents/Sounds"));
    EXPECT_FALSE(pathExists(home() + "/Documents/Documentation"));
    EXPECT_FALSE(pathExists(home() + "/Documents/kv3.ini"));
}

} // namespace
} // namespace km::test
