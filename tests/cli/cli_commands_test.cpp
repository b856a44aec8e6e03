// The command line against the reference download service, run as a user or
// a script runs it: list, install, the errors and exit codes, the JSON lines,
// Ctrl+C, the customer key's secrecy and one manager at a time.
#include "tests/cli/cli_fixture.h"
#include "testkit/closed_port.h"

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

// Passed to run() and start() as extra environment, so the key reaches the program without
// standing in its argument list.
const std::map<std::string, std::string> kWithKey{{"KM_CUSTOMER_KEY", kCustomerKey}};

constexpr const char* kFourNew =
    "New files are available: 4 new. Run korvane-manager-cli install --all to install them.";
constexpr const char* kUpToDate = "Your installation is up-to-date.";

// True when `text` is "<digits>% of <digits>kB @<digits>kB/s", the
// window's progress line.
bool isProgressText(std::string_view text) {
    // Both lambdas eat what they match from the front of `text`, so each step sees only what the
    // one before it left. This one takes a run of digits and fails when there is none.
    auto number = [&text]() {
        std::size_t n = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9')
            ++n;
        text.remove_prefix(n);
        return n > 0;
    };
    // Takes the literal `w`, or leaves `text` as it was and fails.
    auto word = [&text](std::string_view w) {
        if (!text.starts_with(w))
            return false;
        text.remove_prefix(w.size());
        return true;
    };
    // The order of the operands is the grammar. For "40% of 1000kB @500kB/s" the steps take "40",
    // "% of ", "1000", "kB @", "500" and "kB/s"; the closing empty() refuses anything left after
    // that. && stops at the first step that fails.
    return number() && word("% of ") && number() && word("kB @") && number() && word("kB/s") && text.empty();
}

// True when some "<prefix><progress text><suffix>" stands in `out`.
bool hasProgressLine(const std::string& out, std::string_view prefix, std::string_view suffix) {
    // A prefix whose text does not parse does not end the search; it goes on one character
    // further. A terminal run writes the same prefix for many redraws, and one good one is enough.
    for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
        const std::size_t begin = at + prefix.size();
        // Output read from a running process can stop in the middle of a redraw. Then no suffix
        // follows and this occurrence does not count.
        const std::size_t end = out.find(suffix, begin);
        if (end != std::string::npos && isProgressText(std::string_view(out).substr(begin, end - begin)))
            return true;
    }
    return false;
}

// Splits at '\n' without keeping it. Empty lines inside the text are kept, but a final newline
// adds no empty line: "a\n\nb\n" gives "a", "" and "b". A last line without a newline is returned
// too, so callers can see a half-written one.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        result.push_back(text.substr(start, end - start));
        // After a last line without a newline this is size() + 1, which ends the loop as well.
        start = end + 1;
    }
    return result;
}

// For the output of a finished run, where each line must be JSON. A line that does not parse fails
// the test but is left out of the result, so the events around it are still checked. For output
// that is still growing use hasEvent().
std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> events;
    for (const std::string& line : lines(text)) {
        // The last argument turns exceptions off: a bad line comes back as a discarded value
        // instead of throwing out of the test.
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
    // Polled while the process is still writing, so the last line may be cut short. It then parses
    // to a discarded value, which is no object, and is passed over until a later poll sees it
    // whole.
    for (const std::string& line : lines(out)) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        // value() throws on anything but an object, so is_object() has to come first. With
        // `downloading` set, an event that lacks the field counts as not downloading.
        if (event.is_object() && event.value("event", "") == kind && event.value("id", "") == id &&
            (!downloading || event.value("downloading", false)))
            return true;
    }
    return false;
}

// True when any file under `folder` holds `needle`.
// The first file below `folder`, other than those `allowed`, that holds `needle`.
std::string fileHolding(const std::string& folder, const std::string& needle,
                        const std::vector<std::string>& allowed) {
    // Returns a path instead of a bool so that a failed expectation names the file. The paths in
    // `allowed` are compared as strings, so they must be spelled as the iterator builds them:
    // `folder`, a slash, then the rest.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        if (entry.is_regular_file() && std::find(allowed.begin(), allowed.end(), path) == allowed.end() &&
            readWholeFile(path).find(needle) != std::string::npos)
            return path;
    }
    // The empty string means that no file outside `allowed` holds the needle.
    return {};
}

// Counts the archive downloads the service has logged. Lines must begin with GET, so a HEAD
// request for the same path does not count. The log covers all runs of a test so far, so a later
// run is measured by how much the number grows.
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
    // A first run: the service's greeting speaks of the window's button, so
    // only scripts get it (a JSON notice); a terminal user starts at the login.
    EXPECT_EQ(result.out, "Logged in as Casey Tester (casey@example.test)\n"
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
        HasSubstr(
            "New files are available: 1 update. Run korvane-manager-cli install --all to install them.\n"));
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
    // One download each for 0SD, 1KORVAU and 2KORVST; 00DOCS is recorded at the offered version
    // and must cost none.
    EXPECT_EQ(archiveGets(serviceLog()), 3) << serviceLog();
    EXPECT_EQ(readWholeFile(componentsFile()), noise(1'000'000, 2));
    EXPECT_EQ(readWholeFile(vstFile()), noise(5000, 3));
    // Opened only after the run has ended, so it reads what the program left on disk.
    IniFile record(recordPath());
    EXPECT_EQ(record.readString("Packages", "0SD"), "1.0.0");
    EXPECT_EQ(record.readString("Packages", "1KORVAU"), "1.0.0");
    // The updated package is recorded at its new version; without that the second run below would
    // offer it again.
    EXPECT_EQ(record.readString("Packages", "2KORVST"), "1.1.0");
    EXPECT_EQ(record.readString("Packages", "00DOCS"), "1.0.0");

    CliResult second = run({"install", "--all"}, kWithKey);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_THAT(second.out, HasSubstr(std::string(kUpToDate) + "\n"));
    for (const char* id : {"0SD", "1KORVAU", "2KORVST", "00DOCS"})
        EXPECT_THAT(second.out, HasSubstr(std::string("  ") + id + ": up-to-date\n"));
    // Still three in a log that spans both runs, so the second run added none.
    EXPECT_EQ(archiveGets(serviceLog()), 3) << "the second run downloaded something";
}

TEST_F(CliCommandsTest, InstallNarrowsTheWindowsChoicesToWhatWasAsked) {
    useCatalogue({}, "1.1.0");
    // Only 2KORVST is recorded, and at an older version: it is the one update, and the other three
    // packages are new.
    writeRecord({{"2KORVST", "1.0.0"}});
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> completed;
    };
    // Each case on the record the previous one left.
    for (const Case& c : std::vector<Case>{{{"install", "--updates"}, {"2KORVST"}},
                                           {{"install", "1korvau", "00DOCS"}, {"1KORVAU", "00DOCS"}},
                                           {{"install", "0SD", "1KORVAU"}, {"0SD"}}}) {
        // The run uses the same home folder as the case before it, which is what carries the
        // record on.
        CliResult result = run(c.args, kWithKey);
        ASSERT_EQ(result.status, 0) << c.args[1] << ": " << result.err;
        std::set<std::string> completed;
        // Cuts the id out of a result line. "  0SD: completed" has 16 characters; less the two
        // leading blanks and the 11 of ": completed", three are left: "0SD".
        for (const std::string& line : lines(result.out))
            if (line.ends_with(": completed"))
                completed.insert(line.substr(2, line.size() - 2 - std::string(": completed").size()));
        EXPECT_EQ(completed, c.completed) << c.args[1];
    }
    // Naming a package that is not in the catalogue is a mistake in the command, hence 2 and not
    // the 1 of a failed installation.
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
                          "File unavailable [1KORVAU] Code:0\nHTTP/1.1 404 Not Found\n\n"
                          "Please email \"" +
                              logPath() + "\" to Quendal tech support for assistance.\n");
}

TEST_F(CliCommandsTest, EntriesThatCannotBePlacedAreAWarningOfTheirPackage) {
    useCatalogue();
    // A file of the user's named like the folder the sound package needs.
    const std::string content = home() + "/Library/Application Support/Korvane3";
    ASSERT_TRUE(makeDirs(content));
    writeFileAtomic(content + "/Sounds", "mine");
    CliResult result = run({"install", "0SD", "--json"}, kWithKey);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<nlohmann::json> warnings;
    for (const nlohmann::json& event : jsonLines(result.out))
        if (event["event"] == "warning")
            warnings.push_back(event);
    ASSERT_EQ(warnings.size(), 1u) << result.out;
    EXPECT_EQ(warnings[0]["id"], "0SD");
    EXPECT_EQ(warnings[0]["text"], "1 entry of 0SD could not be placed: \"Sounds/Kit1/Kick.WAV\"");
    EXPECT_EQ(readWholeFile(content + "/Sounds"), "mine");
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
    EXPECT_EQ(errors,
              (std::vector<std::string>{"File unavailable [2KORVST] Code:0", "HTTP/1.1 404 Not Found"}));
}

TEST_F(CliCommandsTest, TheKeyNeverAppearsInTheArgumentsOrTheOutput) {
    // Slows the 1 MB archive to about two and a half seconds, so the process is still there when
    // its command line is read.
    useCatalogue({{"1KORVAU", "rate=400000"}});
    makeDirs(home());
    writeFileAtomic(home() + "/key.txt", std::string(kCustomerKey) + "\n");
    // Started without the key in the environment; the file is its only source.
    auto process = start({"install", "--all", "--json", "--key-file", home() + "/key.txt"});
    ASSERT_TRUE(waitFor(30s, [&] { return hasEvent(process->out(), "progress", "1KORVAU", true); }))
        << process->out() << process->err();
    // Must be read while the process runs, which the wait above makes sure of.
    const std::string arguments = process->commandLine();
    // An empty string would pass the next check without showing anything.
    ASSERT_FALSE(arguments.empty());
    EXPECT_THAT(arguments, Not(HasSubstr(kCustomerKey)));
    ASSERT_EQ(process->wait(1min), 0) << process->err();
    EXPECT_THAT(process->out() + process->err(), Not(HasSubstr(kCustomerKey)));
    // Nowhere in the home folder (the log, the record) but the key store and
    // the key file it was read from.
    EXPECT_EQ(fileHolding(home(), kCustomerKey, {keyStorePath(), home() + "/key.txt"}), "");
    // The connect remembered it, so a later run needs no key.
    EXPECT_EQ(readWholeFile(keyStorePath()), kCustomerKey);
    // No environment and no key file are given here, so the login can only use the remembered key.
    CliResult later = run({"list"});
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_THAT(later.out + later.err, Not(HasSubstr(kCustomerKey)));

    // A refused key is not echoed either.
    CliResult refused = run({"list"}, {{"KM_CUSTOMER_KEY", "WRONG-KEY-123456"}});
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "Unknown customer key. Please check the key in your delivery e-mail.\n");
    EXPECT_THAT(refused.out + refused.err, Not(HasSubstr("WRONG-KEY-123456")));
}

// The key is masked as it was sent, without the blanks around it. Masking the raw "KEY\t" would
// find nothing in "Echo KEY" and let the key through; masking the raw " KEY" would also swallow
// the blank and print "Echo***".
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
        // Text and JSON are both tried for each key, since either could carry the customer's name
        // with the key in it.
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

TEST_F(CliCommandsTest, CtrlCDuringASilentDownloadExits130AtOnce) {
    // The service sends the headers and 40000 bytes, then nothing; the stall
    // time is 30 s, so only the interrupt can end the run this soon; the bound
    // is a third of that, wide enough for a loaded machine.
    useCatalogue({{"1KORVAU", "stall=40000"}});
    auto process = start({"install", "--all", "--json"}, kWithKey);
    // Waits for the service's own word that it has gone silent. A progress event would only show
    // that the download had begun, and the signal could then arrive while bytes were still
    // flowing.
    ASSERT_TRUE(
        waitFor(30s, [&] { return serviceLog().find("silent after 40000 bytes\n") != std::string::npos; }))
        << process->out() << process->err() << serviceLog();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(process->pid(), SIGINT), 0);
    // 130 is 128 + 2, the shell's convention for a process ended by SIGINT.
    EXPECT_EQ(process->wait(10s), 130) << process->out() << process->err();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took, 10s) << "measured " << took.count() << " ms";
    const std::vector<nlohmann::json> events = jsonLines(process->out());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "end");
    // A cancelled run still closes its JSON output with the end event, so a script can tell a
    // cancel from output that was cut off.
    EXPECT_EQ(events.back()["cancelled"], true);
}

TEST_F(CliCommandsTest, AKeyFileIsReadOnlyToItsFirstLine) {
    makeDirs(home());
    const std::string keyFile = home() + "/key.txt";
    writeFileAtomic(keyFile, std::string(kCustomerKey) + "\n");
    // 3 GB after the key, in a sparse file: nothing of it is read.
    ASSERT_EQ(::truncate(keyFile.c_str(), 3LL << 30), 0);
    // A reader that took in the whole file would have to hold 3 GB before it could look for the
    // line end.
    CliResult result = run({"list", "--key-file", keyFile});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("Logged in as Casey Tester"));
}

// One way to end a run and what it must return. The exit code is 128 plus the signal number: 130
// for SIGINT (2), 143 for SIGTERM (15) and 129 for SIGHUP (1). `json` also decides the terminal:
// false means text on a terminal.
struct SignalCase {
    const char* name;
    int signal;
    int exitCode;
    bool json;
};

// The command line cut by `c.signal` while 1KORVAU downloads, with the
// package before it installed and the one after it not reached.
class CutRun {
public:
    // Starts the process and returns without waiting, so several runs can be under way together.
    // The caller then polls downloading() until it is true and calls check() once.
    explicit CutRun(const SignalCase& c) : case_(c) {
        // 1 MB at 100 kB/s: ten seconds, long enough to be cut.
        user_.useCatalogue({{"1KORVAU", "rate=100000"}});
        // An entry for a package that is not in the catalogue. check() looks for it again to see
        // that writing the record keeps what was there before.
        user_.writeRecord({{"OTHER", "7.0"}});
        std::vector<std::string> args{"install", "--all"};
        if (c.json)
            args.push_back("--json");
        // Text on a terminal: the case where the support text would show.
        process_ = user_.start(args, kWithKey, !c.json);
    }

    // Works on a snapshot of the output and has no side effects, so it can be polled. JSON runs
    // are judged by a progress event marked as downloading, terminal runs by a redrawn progress
    // line.
    bool downloading() const {
        const std::string out = process_->out();
        return case_.json ? hasEvent(out, "progress", "1KORVAU", true)
                          : hasProgressLine(out, "\r  1KORVAU: ", "\x1b[K");
    }

    // Sends the signal, waits for the end and then checks the output, the record, the staging
    // folder and the log. The package must still be downloading at the call, or there is nothing
    // left to cancel.
    void check() {
        SCOPED_TRACE(case_.name);
        ASSERT_EQ(::kill(process_->pid(), case_.signal), 0);
        EXPECT_EQ(process_->wait(20s), case_.exitCode) << process_->out() << process_->err();
        const std::string out = process_->out();
        if (case_.json) {
            EXPECT_EQ(process_->err(), "");
            const std::vector<nlohmann::json> events = jsonLines(out);
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back()["event"], "end");
            EXPECT_EQ(events.back()["cancelled"], true);
            EXPECT_EQ(events.back()["exit_code"], case_.exitCode);
            // The interrupted package counts as cancelled, so the number of failures stays at
            // zero.
            EXPECT_EQ(events.back()["failed"], 0);
            std::map<std::string, std::string> finished;
            for (const nlohmann::json& event : events) {
                if (event["event"] == "finished")
                    finished[event["id"]] = event["state"];
                // The broken transfer must not be reported as an error when the user ended it.
                EXPECT_NE(event["event"], "error") << event.dump();
            }
            EXPECT_EQ(finished["0SD"], "completed");
            EXPECT_EQ(finished["1KORVAU"], "cancelled"); // the user's own cancel, not a failure
            EXPECT_EQ(finished["2KORVST"], "not-run");
        } else {
            EXPECT_THAT(out, HasSubstr("  1KORVAU: cancelled"));
            EXPECT_THAT(out, HasSubstr("  2KORVST: not-run"));
            EXPECT_EQ(process_->err(), ""); // no errors box, no support text
        }

        // The record is whole: the earlier entry and the one installed before the cancel.
        const std::string bytes = readWholeFile(user_.recordPath());
        // The record still begins with the UTF-8 byte order mark, so it was not left empty or cut
        // off at its start.
        EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF"));
        IniFile record(user_.recordPath());
        EXPECT_EQ(record.readString("Packages", "OTHER"), "7.0");
        EXPECT_EQ(record.readString("Packages", "0SD"), "1.0.0");
        // A package enters the record only when it is installed; an entry here would make the next
        // run take it for up-to-date.
        EXPECT_FALSE(record.hasKey("Packages", "1KORVAU"));
        // What arrived is kept for resuming, never under the archive's own name.
        EXPECT_FALSE(fileExists(user_.stagingFolder() + "/1KORVAU.qxp3"));
        EXPECT_TRUE(fileExists(user_.stagingFolder() + "/1KORVAU.qxp3.partial"));
        // The activity log still tells what cut the transfer.
        EXPECT_THAT(readWholeFile(user_.logPath()), HasSubstr("ERROR: "));
    }

private:
    SignalCase case_;
    // Declared before process_ and therefore destroyed after it: the process goes first, while the
    // user it was started from still exists.
    CliUser user_;
    std::unique_ptr<CliProcess> process_;
};

// Ctrl+C, SIGTERM and SIGHUP cancel the run like the window's Cancel; the
// cut download is cancelled, not failed. The runs go side by side.
TEST(CliSignalTest, ASignalDuringADownloadCancelsTheRunAndEndsWithTheEndEvent) {
    const std::vector<SignalCase> cases = {
        {"Ctrl+C, JSON", SIGINT, 130, true},
        {"Ctrl+C on a terminal", SIGINT, 130, false},
        {"SIGTERM", SIGTERM, 143, true},
        {"SIGHUP", SIGHUP, 129, true},
    };
    // Held by pointer, so a growing vector moves pointers and not a CutRun with a running process.
    std::vector<std::unique_ptr<CutRun>> runs;
    for (const SignalCase& c : cases)
        runs.push_back(std::make_unique<CutRun>(c));
    // All runs must be seen downloading before the first one is signalled. runs[i] belongs to
    // cases[i], which gives the message its name.
    for (std::size_t i = 0; i < runs.size(); ++i)
        ASSERT_TRUE(waitFor(40s, [&] { return runs[i]->downloading(); })) << cases[i].name;
    // The runs are signalled and waited for one after another, so the last one must still be
    // downloading when its turn comes. The ten seconds that each download takes leave room for
    // that.
    for (auto& run : runs)
        run->check();
}

// Ctrl+C while an availability check waits for its reply: the check is cut,
// and the package is cancelled, not failed, although its error line carries
// the client's reason on a line of its own.
TEST(CliSignalTest, CtrlCDuringAnUnansweredCheckCancelsThatPackage) {
    SilentPort silent;
    CliUser user;
    // Direct packages are fetched from the package base URL: the silent port.
    user.customerReply(3, silent.url("/"));
    auto process = user.start({"install", "--all", "--json"}, kWithKey);
    ASSERT_TRUE(silent.awaitClient(30000ms)) << process->out() << process->err();
    ASSERT_EQ(::kill(process->pid(), SIGINT), 0);
    ASSERT_EQ(process->wait(20s), 130) << process->out() << process->err();
    std::map<std::string, std::string> finished;
    for (const nlohmann::json& event : jsonLines(process->out())) {
        if (event["event"] == "finished")
            finished[event["id"]] = event["state"];
        EXPECT_NE(event["event"], "error") << event.dump();
    }
    EXPECT_EQ(finished["0SD"], "cancelled") << process->out();
    const std::string log = readWholeFile(user.logPath());
    EXPECT_THAT(log, HasSubstr("File unavailable [0SD] Code:0\nConnection closed\n"));
}

TEST_F(CliCommandsTest, ASecondManagerIsRefusedWhileTheFirstRunsAndAllowedAfterItWasKilled) {
    useCatalogue({{"1KORVAU", "rate=100000"}});
    auto first = start({"install", "--all", "--json"}, kWithKey);
    // By now the first manager is well past its start, so the refusals below do not depend on
    // which process was quicker. It also means that bytes are arriving for the resume at the end.
    ASSERT_TRUE(waitFor(30s, [&] { return hasEvent(first->out(), "progress", "1KORVAU", true); }))
        << first->out() << first->err();

    CliResult second = run({"list"}, kWithKey);
    // Refused with 2, like a usage error, since nothing was attempted.
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err, std::string(kAnotherInstanceMessage) + "\n");
    // The installed program is refused the same way, before it needs the service.
    auto program = start({"status"}, kWithKey, false, KM_CLI_PROGRAM);
    EXPECT_EQ(program->wait(30s), 2);
    EXPECT_EQ(program->err(), std::string(kAnotherInstanceMessage) + "\n");
    // The refused runs left the running manager's log alone.
    EXPECT_THAT(readWholeFile(logPath()), HasSubstr("Downloading [1KORVAU]"));

    // SIGKILL cannot be caught, so the manager gets no chance to tidy up: the lock file and the
    // partial download stay as they were.
    ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
    EXPECT_EQ(first->wait(10s), 128 + SIGKILL);
    EXPECT_TRUE(fileExists(home() + "/Music/Korvane3/" + kInstanceLockName)); // left behind, and harmless
    // The lock file is still there, yet this run is let in: what refuses a second manager is a
    // running first one, not the file's existence.
    CliResult third = run({"list"}, kWithKey);
    EXPECT_EQ(third.status, 0) << third.err;

    // What arrived before the kill is kept, and the next run continues it.
    const std::string partial = stagingFolder() + "/1KORVAU.qxp3.partial";
    ASSERT_TRUE(fileExists(partial));
    // The partial archive comes with an .info file beside it, and both must have survived the
    // kill.
    ASSERT_TRUE(fileExists(partial + ".info"));
    // Measured before the next run touches the file; the log must then name exactly this offset as
    // the place where the download resumed.
    const auto kept = std::filesystem::file_size(partial);
    ASSERT_GT(kept, 0u);
    CliResult resumed = run({"install", "1KORVAU"}, kWithKey);
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_THAT(readWholeFile(logPath()), HasSubstr("Resuming [1KORVAU] at " + std::to_string(kept) + "\n"));
    // Once the archive is complete and installed, nothing partial may remain.
    EXPECT_FALSE(pathExists(partial));
}

TEST_F(CliCommandsTest, ATerminalGetsOneProgressLineRedrawnInPlace) {
    // At 500 kB/s the 1 MB archive takes about two seconds, time enough for a progress line to be
    // drawn.
    useCatalogue({{"1KORVAU", "rate=500000"}});
    // The third argument gives the process a terminal. "\r" goes back to the start of the line and
    // "\x1b[K" clears to its end, so a shorter text leaves nothing of a longer one behind.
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
        int versionStatus; // of installer.ver
        int exitCode;
        std::string out;
        std::string err;
    };
    for (const Case& c : std::vector<Case>{
             {"available", "OK", "1.1.7", 200, 0, "Service status: OK\nNewest manager version: 1.1.7\n", ""},
             {"unavailable", "Closed for maintenance.", "1.1.7", 200, 3,
              "Service status: Closed for maintenance.\nNewest manager version: 1.1.7\n", ""},
             {"newer manager", "OK", "1.1.8", 200, 3, "Service status: OK\nNewest manager version: 1.1.8\n",
              "A new version of KorvaneManager is available. Download it from "},
             // Not a newer manager, as the window would take it: the fetch failed.
             {"version file missing", "OK", "", 404, 3, "Service status: OK\n",
              "Cannot check the manager version: HTTP/1.1 404 Not Found\n"},
             // A text file's line break is no part of the version.
             {"line break", "OK", "1.1.7\n", 200, 0, "Service status: OK\nNewest manager version: 1.1.7\n",
              ""},
             {"two-digit patch", "OK", "1.1.10", 200, 3,
              "Service status: OK\nNewest manager version: 1.1.10\n",
              "A new version of KorvaneManager is available. Download it from "},
             {"no version", "OK", "<html>\n", 200, 3, "Service status: OK\n",
              "Cannot check the manager version: the service's installer.ver names no version "
              "[<html>\\x0A]\n"},
         }) {
        SCOPED_TRACE(c.name);
        CliUser user;
        user.publicFile("status.txt", c.status);
        user.publicFile("installer.ver", c.version, c.versionStatus);
        CliResult result = user.run({"status"});
        EXPECT_EQ(result.status, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        if (c.err.empty())
            EXPECT_EQ(result.err, "");
        else
            EXPECT_THAT(result.err, HasSubstr(c.err));
    }
}

TEST(CliStatusTest, AVersionFileThatCannotBeFetchedStopsListAndInstallAndIsNoNewerManager) {
    CliUser user;
    user.publicFile("installer.ver", "", 404);
    const std::string error = "Cannot check the manager version: HTTP/1.1 404 Not Found";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list"}, {"install", "--all"}}) {
        CliResult result = user.run(args, kWithKey);
        EXPECT_EQ(result.status, 3) << args[0];
        EXPECT_EQ(result.err, error + "\n") << args[0];
        EXPECT_THAT(result.err, Not(HasSubstr("A new version"))) << args[0];
        // The version is checked before the login, so a failed check must leave no trace of one.
        EXPECT_THAT(result.out, Not(HasSubstr("Logged in"))) << args[0];
    }
    CliResult json = user.run({"status", "--json"});
    EXPECT_EQ(json.status, 3);
    const std::vector<nlohmann::json> events = jsonLines(json.out);
    // Exactly the status, the reason and the end. The status event comes even though the version
    // is unknown.
    ASSERT_EQ(events.size(), 3u) << json.out;
    EXPECT_EQ(events[0]["event"], "status");
    EXPECT_EQ(events[0]["service"], "OK");
    // An unknown version is an explicit null, and "newer" stays false: not knowing is not the same
    // as being outdated.
    EXPECT_TRUE(events[0]["newest_version"].is_null()) << events[0].dump();
    EXPECT_EQ(events[0]["newer"], false);
    EXPECT_EQ(events[1]["event"], "error");
    EXPECT_EQ(events[1]["text"], error);
    EXPECT_EQ(events[2]["event"], "end");
}

// A descriptions request that falls silent, fails or is cut: the login is
// reported, then why nothing can be listed, and list and install exit with 3
// instead of reporting an up-to-date installation.
TEST(CliCatalogueTest, ADescriptionsRequestThatFailsStopsListAndInstall) {
    struct Case {
        const char* what;
        std::function<void(CliUser&)> fault;
        std::string reason; // empty: the client's own words
    };
    const std::vector<Case> cases = {
        {"silent", [](CliUser& u) { u.silentRequest(2); }, "No data received for 1 second"},
        {"500", [](CliUser& u) { u.failingRequest(2, "get=500"); }, "HTTP/1.1 500 Internal Server Error"},
        {"cut", [](CliUser& u) { u.failingRequest(2, "cut=10"); }, ""},
    };
    const std::string prefix = "Could not get the package list: ";
    std::map<std::string, std::string> env = kWithKey;
    // The silent request ends after a second instead of the program's half minute.
    env["KM_TEST_STALL_MS"] = "1000";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CliUser user;
        c.fault(user);
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"list"}, {"install", "--all"}}) {
            SCOPED_TRACE(args[0]);
            const CliResult text = user.run(args, env);
            EXPECT_EQ(text.status, 3) << text.out << text.err;
            EXPECT_THAT(text.out, HasSubstr("Logged in as Casey Tester"));
            EXPECT_THAT(text.out, Not(HasSubstr(kUpToDate)));
            EXPECT_THAT(text.out, Not(HasSubstr("Korvane AU")));
            EXPECT_THAT(text.err, ::testing::StartsWith(prefix + c.reason));
            EXPECT_GT(text.err.size(), prefix.size() + 1) << text.err;

            std::vector<std::string> json = args;
            json.push_back("--json");
            const CliResult run = user.run(json, env);
            EXPECT_EQ(run.status, 3) << run.out;
            EXPECT_EQ(run.err, "");
            const std::vector<nlohmann::json> events = jsonLines(run.out);
            ASSERT_GE(events.size(), 3u) << run.out;
            const nlohmann::json& login = events[events.size() - 3];
            EXPECT_EQ(login["event"], "login") << run.out;
            EXPECT_EQ(login["ok"], true) << run.out;
            const nlohmann::json& why = events[events.size() - 2];
            EXPECT_EQ(why["event"], "error") << run.out;
            EXPECT_EQ(why.value("text", "") + "\n", text.err) << run.out;
            EXPECT_EQ(events.back()["event"], "end");
            EXPECT_EQ(events.back()["exit_code"], 3);
        }
        EXPECT_EQ(archiveGets(user.serviceLog()), 0) << user.serviceLog();
    }
}

TEST_F(CliCommandsTest, UsageAndConfigurationErrorsGiveExitCodeTwo) {
    makeDirs(home());
    // The key, but on a first line that goes on past the limit.
    writeFileAtomic(home() + "/long-line", kCustomerKey + std::string(5000, ' ') + "\n");
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string err;
    };
    // Taken by value because the last case gets its real path filled in below. Both key file cases
    // also have a good key in the environment: a file that was named but cannot be used is an
    // error, and the environment does not stand in for it.
    for (Case c : std::vector<Case>{
             {{"list"}, {}, "No customer key"},
             {{"list", "--key-file", "/nonexistent/key"}, kWithKey, "Cannot read the key file"},
             {{"list", "--key", kCustomerKey}, {}, "never an argument"},
             {{"uninstall"}, {}, "give --yes"},
             {{"list", "--key-file", "long-line"}, kWithKey, "is longer than 4096 bytes"},
         }) {
        if (c.args.back() == "long-line")
            c.args.back() = home() + "/long-line";
        CliResult result = run(c.args, c.env);
        EXPECT_EQ(result.status, 2) << c.args.back();
        EXPECT_THAT(result.err, HasSubstr(c.err));
        // This matters most for --key, where the key is on the command line and the complaint must
        // not repeat it.
        EXPECT_THAT(result.out + result.err, Not(HasSubstr(kCustomerKey)));
    }
    // Nothing was removed by the uninstall that was not confirmed.
    EXPECT_TRUE(dirExists(installer()));
}

// Runs that cannot go on: the exit code, the reason on standard error, and
// with --json the same as events, nothing on standard error, "end" last.
TEST_F(CliCommandsTest, RunsThatCannotGoOnExitWithTheirCodeInTextAndInJson) {
    const ClosedPort down;
    // A copy of the environment with the key in it, so these runs fail because of the service and
    // not for want of a key.
    std::map<std::string, std::string> serviceDown = kWithKey;
    serviceDown["KM_TEST_SERVER_BASE"] = down.url("/");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int exitCode;
        std::string event; // the event that says why
        std::string text;  // its text, and the text on standard error
    };
    const std::string refusal = "Unknown customer key. Please check the key in your delivery e-mail.";
    // The order counts. A successful login would store a key and spoil the first case, and the
    // last case puts a folder in the log's place, which would break the cases after it.
    const std::vector<Case> cases = {
        // First, while no connect has remembered a key.
        {"no key", {"list"}, {}, 2, "error", "No customer key"},
        {"list, service down", {"list"}, serviceDown, 3, "error", ""},
        {"install, service down", {"install", "--all"}, serviceDown, 3, "error", ""},
        {"login refused", {"list"}, {{"KM_CUSTOMER_KEY", "WRONG-KEY-123456"}}, 3, "login", refusal},
        {"a log that cannot be written", {"install", "--all"}, kWithKey, 2, "error", logPath()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "a log that cannot be written") {
            // A folder under the log's own name makes opening the log for writing fail. This
            // happens only when its case is reached, since the cases before it need a log that
            // works.
            removeTree(logPath());
            ASSERT_TRUE(makeDirs(logPath()));
        }
        const CliResult text = run(c.args, c.env);
        EXPECT_EQ(text.status, c.exitCode) << text.out << text.err;
        EXPECT_THAT(text.err, HasSubstr(c.text));
        // Two cases leave their text empty, and HasSubstr("") accepts anything; this still demands
        // that some reason is given.
        EXPECT_NE(text.err, "");

        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const CliResult json = run(args, c.env);
        EXPECT_EQ(json.status, c.exitCode) << json.out << json.err;
        EXPECT_EQ(json.err, "");
        const std::vector<nlohmann::json> events = jsonLines(json.out);
        ASSERT_GE(events.size(), 2u) << json.out;
        EXPECT_EQ(events.back()["event"], "end") << json.out;
        EXPECT_EQ(events.back()["exit_code"], c.exitCode) << json.out;
        // The reason comes directly before the end event. The size check above keeps this index
        // within the list.
        const nlohmann::json& why = events[events.size() - 2];
        EXPECT_EQ(why["event"], c.event) << json.out;
        EXPECT_THAT(why.value("text", ""), HasSubstr(c.text)) << json.out;
        EXPECT_NE(why.value("text", ""), "") << json.out;
        // A refused key is told by the login event itself with "ok" false, not by an error event.
        if (c.event == "login") {
            EXPECT_EQ(why["ok"], false) << json.out;
        }
    }
}

TEST_F(CliCommandsTest, StatusAndUninstallSayTheirResultInJson) {
    const CliResult status = run({"status", "--json"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.err, "");
    std::vector<nlohmann::json> events = jsonLines(status.out);
    ASSERT_GE(events.size(), 1u) << status.out;
    // The whole object is compared, so an additional field would fail here too, unlike in the
    // schema test.
    EXPECT_EQ(events.front(),
              (nlohmann::json{
                  {"event", "status"}, {"service", "OK"}, {"newest_version", "1.1.7"}, {"newer", false}}));
    EXPECT_EQ(events.back()["event"], "end") << status.out;
    EXPECT_EQ(events.back()["exit_code"], 0) << status.out;

    // The privileged step of the uninstall needs an AAX bundle to remove; without this one the run
    // would end with 1.
    ASSERT_TRUE(makeDirs(systemFolder() + "/AAX/Korvane.aaxplugin"));
    const CliResult uninstall = run({"uninstall", "--yes", "--json"});
    EXPECT_EQ(uninstall.status, 0) << uninstall.err;
    EXPECT_EQ(uninstall.err, "");
    events = jsonLines(uninstall.out);
    ASSERT_GE(events.size(), 2u) << uninstall.out;
    // The closing message is the last event before the end, with the same words that text mode
    // prints.
    EXPECT_EQ(events[events.size() - 2],
              (nlohmann::json{{"event", "message"}, {"text", "Korvane has been uninstalled."}}));
    EXPECT_EQ(events.back()["event"], "end") << uninstall.out;
    EXPECT_EQ(events.back()["exit_code"], 0) << uninstall.out;
    EXPECT_FALSE(pathExists(systemFolder() + "/AAX/Korvane.aaxplugin"));
}

TEST_F(CliCommandsTest, UninstallWithYesRemovesTheProduct) {
    ASSERT_EQ(run({"install", "--all"}, kWithKey).status, 0);
    ASSERT_TRUE(fileExists(componentsFile()));
    // A privileged removal that fails (the prompt cancelled) stops the
    // Uninstall, as in the window.
    ASSERT_TRUE(makeDirs(systemFolder() + "/AAX/Korvane.aaxplugin"));
    const std::map<std::string, std::string> refused{{"KM_TEST_PRIVILEGED_REFUSES", "1"}};
    CliResult failed = run({"uninstall", "--yes"}, refused);
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(failed.err, HasSubstr("Could not remove Korvane AAX Plugin!\n"));
    EXPECT_EQ(failed.out, "");
    // With --json only JSON lines.
    CliResult json = run({"--json", "uninstall", "--yes"}, refused);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, "");
    std::vector<std::string> errors;
    for (const nlohmann::json& event : jsonLines(json.out))
        if (event["event"] == "error")
            errors.push_back(event["text"]);
    EXPECT_EQ(errors, std::vector<std::string>{"Could not remove Korvane AAX Plugin!"}) << json.out;
    EXPECT_TRUE(dirExists(systemFolder() + "/AAX/Korvane.aaxplugin"));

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
    // Written before the installation, so the packages go to the folder named here; "~" stands for
    // the home folder, as the Kick.wav check below shows.
    writeFileAtomic(home() + "/Music/Korvane3/sllink.txt", "~/Documents\n");
    makeDirs(home() + "/Documents");
    writeFileAtomic(home() + "/Documents/thesis.txt", "years of work");
    ASSERT_EQ(run({"install", "--all"}, kWithKey).status, 0);
    // Proves that the content did land in Documents; otherwise the later checks that it is gone
    // would pass for nothing.
    ASSERT_TRUE(fileExists(home() + "/Documents/Sounds/Kit1/Kick.wav"));
    ASSERT_TRUE(makeDirs(systemFolder() + "/AAX/Korvane.aaxplugin"));

    CliResult result = run({"uninstall", "--yes"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The one file counted is thesis.txt. The installed samples, manual and kv3.ini are removed
    // and do not count as kept.
    EXPECT_EQ(result.out,
              "Korvane has been uninstalled.\nKept 1 file that Korvane did not install in ~/Documents.\n");
    EXPECT_EQ(readWholeFile(home() + "/Documents/thesis.txt"), "years of work");
    // Only the product's own entries disappear from Documents; the folder stays because the user's
    // file is still in it.
    EXPECT_FALSE(pathExists(home() + "/Documents/Sounds"));
    EXPECT_FALSE(pathExists(home() + "/Documents/Documentation"));
    EXPECT_FALSE(pathExists(home() + "/Documents/kv3.ini"));
}

} // namespace
} // namespace km::test
