// The command line's pieces without a service: the parser, where the key
// comes from, the output in its three forms, the rows an install asks for.
#include "cli/cli_session.h"
#include "cli/command_line.h"
#include "cli/customer_key.h"
#include "cli/event_output.h"
#include "cli/install_command.h"
#include "cli/terminal_text.h"
#include "local/settings.h"
#include "testkit/reference_service.h"

#include "local/activity_log.h"
#include "local/file_io.h"
#include "transfer/service_thread.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace km::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds argc and argv from the test's words and runs the real parser on them. The program name
// goes in front because argv[0] holds it, so a case lists just what a user types after it; an
// empty case gives an argc of 1, not 0.
ParsedCommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "korvane-manager-cli");
    std::vector<const char*> argv;
    // The pointers refer to the strings inside args, so the insert above must come first: it can
    // move the strings, and pointers taken earlier would dangle. No closing null pointer is added,
    // so argc alone gives the length.
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Options may stand before or after the command: the third row puts --json and --key-file ahead of
// list. Every field is compared in each row, so an option that sets a flag it should not touch is
// noticed too.
TEST(CommandLineTest, AcceptsTheFourCommandsWithTheirOptions) {
    struct Case {
        std::vector<std::string> args;
        Command command;
        std::vector<std::string> ids;
        bool all, updates, yes, json;
        // An empty optional means that --key-file was not given, which is a different case from a
        // file name with no characters.
        std::optional<std::string> keyFile;
    };
    for (const Case& c : std::vector<Case>{
             {{"status"}, Command::Status, {}, false, false, false, false, {}},
             {{"list", "--json"}, Command::List, {}, false, false, false, true, {}},
             {{"--json", "--key-file", "k.txt", "list"},
              Command::List,
              {},
              false,
              false,
              false,
              true,
              "k.txt"},
             {{"install", "--all"}, Command::Install, {}, true, false, false, false, {}},
             {{"install", "--updates", "--key-file", "k"},
              Command::Install,
              {},
              false,
              true,
              false,
              false,
              "k"},
             {{"install", "1KORVAU", "00DOCS"},
              Command::Install,
              {"1KORVAU", "00DOCS"},
              false,
              false,
              false,
              false,
              {}},
             {{"uninstall", "--yes"}, Command::Uninstall, {}, false, false, true, false, {}},
         }) {
        const ParsedCommandLine parsed = parse(c.args);
        // This must be an ASSERT: the lines below dereference request, which a refused command
        // line leaves empty. The parser's own text is added to show why a row was refused.
        ASSERT_TRUE(parsed.request) << c.args.front() << ": " << parsed.text;
        EXPECT_EQ(parsed.request->command, c.command);
        EXPECT_EQ(parsed.request->ids, c.ids);
        EXPECT_EQ(parsed.request->all, c.all);
        EXPECT_EQ(parsed.request->updates, c.updates);
        EXPECT_EQ(parsed.request->yes, c.yes);
        EXPECT_EQ(parsed.request->json, c.json);
        EXPECT_EQ(parsed.request->keyFile, c.keyFile);
    }
}

// A download with no selection means everything: the first row expects all to be true, while
// --updates or an ID leaves it false. An install has no such default and is refused without a
// selection in the next test.
TEST(CommandLineTest, ThePortableFolderCommandsTakeTheirFolderAndSelection) {
    struct Case {
        std::vector<std::string> args;
        Command command;
        std::string from, to;
        std::vector<std::string> ids;
        bool all, updates, trustUnvouched;
    };
    for (const Case& c : std::vector<Case>{
             {{"download", "--to", "/usb/K"}, Command::Download, "", "/usb/K", {}, true, false, false},
             {{"download", "--to", "d", "--updates"}, Command::Download, "", "d", {}, false, true, false},
             {{"download", "--to", "d", "0SD"}, Command::Download, "", "d", {"0SD"}, false, false, false},
             {{"list", "--from", "d"}, Command::List, "d", "", {}, false, false, false},
             {{"list"}, Command::List, "", "", {}, false, false, false},
             {{"install", "--from", "d", "--updates"}, Command::Install, "d", "", {}, false, true, false},
             {{"install", "--trust-unvouched", "--from", "d", "0SD"},
              Command::Install,
              "d",
              "",
              {"0SD"},
              false,
              false,
              true},
         }) {
        const ParsedCommandLine parsed = parse(c.args);
        ASSERT_TRUE(parsed.request) << ::testing::PrintToString(c.args) << ": " << parsed.text;
        EXPECT_EQ(parsed.request->command, c.command);
        EXPECT_EQ(parsed.request->from, c.from);
        EXPECT_EQ(parsed.request->to, c.to);
        EXPECT_EQ(parsed.request->ids, c.ids);
        EXPECT_EQ(parsed.request->all, c.all);
        EXPECT_EQ(parsed.request->updates, c.updates);
        EXPECT_EQ(parsed.request->trustUnvouched, c.trustUnvouched);
    }
}

// The rows cover no command, an unknown one, two at once, a missing or doubled selection, options
// with a missing or empty value, and an option without its partner. A folder is not a selection,
// so install --from d is refused here although install --from d --updates is accepted above;
// --trust-unvouched likewise needs --from.
TEST(CommandLineTest, RefusesWhatItCannotRunWithExitCodeTwo) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {},
             {"frobnicate"},
             {"status", "list"},
             {"install"},
             {"install", "--all", "--updates"},
             {"install", "--all", "0SD"},
             {"install", "--updates", "0SD"},
             {"list", "--key-file"},
             {"uninstall", "--force"},
             {"download"},
             {"download", "--to", ""},
             {"download", "--to", "d", "--all", "0SD"},
             {"download", "--to", "d", "--updates", "0SD"},
             {"list", "--from"},
             {"list", "--from", ""},
             {"install", "--from", "", "--all"},
             {"install", "--from", "d"},
             {"install", "--all", "--trust-unvouched"},
         }) {
        const ParsedCommandLine parsed = parse(args);
        EXPECT_FALSE(parsed.request) << ::testing::PrintToString(args);
        EXPECT_EQ(parsed.exitCode, 2) << ::testing::PrintToString(args);
        EXPECT_FALSE(parsed.text.empty());
    }
}

// A second word after list may be a key pasted in the wrong place. The message must therefore
// leave the word out and point to the environment variable instead.
TEST(CommandLineTest, AKeyGivenAsAnArgumentIsNotEchoed) {
    const ParsedCommandLine parsed = parse({"list", "SECRET-KEY-42"});
    EXPECT_EQ(parsed.exitCode, 2);
    EXPECT_THAT(parsed.text, Not(HasSubstr("SECRET-KEY-42")));
    EXPECT_THAT(parsed.text, HasSubstr("KM_CUSTOMER_KEY"));
}

// Help and version leave request empty just as an error does, so a caller has to tell them apart
// by the exit code: 0 here, 2 for a refusal.
TEST(CommandLineTest, HelpAndVersionGoOutWithExitCodeZero) {
    struct Case {
        const char* option;
        std::string text; // what the output holds
    };
    // The version row includes the line break, so nothing may follow the version on its line. The
    // help row just looks for the name of one command.
    const Case cases[] = {
        {"--help", "uninstall"},
        {"--version", std::string("korvane-manager-cli ") + settings::kProgramVersion + "\n"},
    };
    for (const Case& c : cases) {
        const ParsedCommandLine parsed = parse({c.option});
        EXPECT_FALSE(parsed.request) << c.option;
        EXPECT_EQ(parsed.exitCode, 0) << c.option;
        EXPECT_THAT(parsed.text, HasSubstr(c.text)) << c.option;
    }
}

// A plain misspelling such as instal is quoted back, but a word shaped like a key is not. An
// option is quoted up to its equals sign: --bogus=KV3D-1111 is reported as --bogus, and the
// expected line break right after the name proves that the value was dropped.
TEST(CommandLineTest, AMistypedCommandOrOptionIsNamedAndASecretIsNot) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> holds;
        std::string never; // a word that must not be echoed
    };
    for (const Case& c : std::vector<Case>{
             {{"instal", "--all"}, {"unknown command instal\n", "Commands: status, list, install"}, ""},
             {{"--json", "lst"}, {"unknown command lst\n"}, ""},
             {{"list", "--bogus"}, {"unknown option --bogus\n"}, ""},
             {{"install", "--all", "--bogus=KV3D-1111"}, {"unknown option --bogus\n"}, "KV3D-1111"},
             {{"list", "--key=KV3D-1111"}, {"unknown option --key\n", "--key-file FILE"}, "KV3D-1111"},
             {{"KV3D-1111-2222"}, {"never an argument"}, "KV3D-1111-2222"},
             {{"list", "KV3D-1111-2222"}, {"never an argument"}, "KV3D-1111-2222"},
         }) {
        const ParsedCommandLine parsed = parse(c.args);
        EXPECT_FALSE(parsed.request) << ::testing::PrintToString(c.args);
        EXPECT_EQ(parsed.exitCode, 2) << ::testing::PrintToString(c.args);
        for (const std::string& text : c.holds)
            EXPECT_THAT(parsed.text, HasSubstr(text)) << ::testing::PrintToString(c.args);
        // Rows without a forbidden word skip this check, because each string contains the empty
        // one and the negated match would fail.
        if (!c.never.empty()) {
            EXPECT_THAT(parsed.text, Not(HasSubstr(c.never))) << ::testing::PrintToString(c.args);
        }
    }
}

// The help must show the option, then DIR, then a space, with no second description of the value
// joined on by a colon. The pattern takes either option because list and install read from a
// folder while download writes to one.
TEST(CommandLineTest, HelpNamesAFolderOptionsValueOnce) {
    for (const char* command : {"list", "install", "download"}) {
        const ParsedCommandLine parsed = parse({command, "--help"});
        EXPECT_EQ(parsed.exitCode, 0) << command;
        EXPECT_THAT(parsed.text, Not(HasSubstr("DIR:"))) << command;
        EXPECT_THAT(parsed.text, ::testing::ContainsRegex("--(from|to) DIR ")) << command;
    }
}

// Well-formed UTF-8, line breaks and tabs pass unchanged; other control characters and malformed
// bytes become \x and two lower-case hex digits, byte by byte. C2 9B is well formed but encodes
// the control character U+009B, so both of its bytes are escaped. ED A0 80 would be a surrogate,
// and E2 82 lacks its third byte.
TEST(TerminalTextTest, ControlCharactersAndBytesThatAreNotUtf8AreWrittenAsHex) {
    struct Case {
        std::string text, shown;
    };
    // Two rows depend on how the literal is written. The one with a zero byte passes its length,
    // 8, or the string would end at "cut". The C1 row is split in two because a hex escape takes
    // in all hex digits that follow, and would swallow the 31.
    for (const Case& c : std::vector<Case>{
             {"plain text, caf\xC3\xA9 \xE2\x82\xAC", "plain text, caf\xC3\xA9 \xE2\x82\xAC"},
             {"two\nlines\tand a tab", "two\nlines\tand a tab"},
             {"\x1b[2J\x1b]0;title\x07red", "\\x1b[2J\\x1b]0;title\\x07red"},
             {std::string("cut\0here", 8), "cut\\x00here"},
             {"back\rspace\x7f", "back\\x0dspace\\x7f"},
             {"C1 \xC2\x9B"
              "31m",
              "C1 \\xc2\\x9b"
              "31m"},
             {"caf\xE9!", "caf\\xe9!"},
             {"\xED\xA0\x80 surrogate", "\\xed\\xa0\\x80 surrogate"},
             {"cut \xE2\x82", "cut \\xe2\\x82"},
         }) {
        EXPECT_EQ(escapedForTerminal(c.text), c.shown) << ::testing::PrintToString(c.text);
    }
}

// Redrawing needs both a terminal and a type that is set, not empty and not "dumb". The null
// pointer stands for an unset variable, as getenv returns it.
TEST(TerminalTextTest, ProgressIsDrawnInPlaceOnlyOnATerminalOfAKnownType) {
    struct Case {
        bool terminal;
        const char* term;
        bool inPlace;
    };
    for (const Case& c : std::vector<Case>{{true, "xterm-256color", true},
                                           {true, "dumb", false},
                                           {true, "", false},
                                           {true, nullptr, false},
                                           {false, "xterm", false}}) {
        EXPECT_EQ(drawsInPlace(c.terminal, c.term), c.inPlace)
            << c.terminal << " " << (c.term ? c.term : "unset");
    }
}

// The first three arguments count new packages, updates and packages that could not be listed. A
// count of zero is left out of the sentence, so 0 and 3 give "3 updates" with no "0 new", and 1
// gives the singular "1 update".
TEST(TerminalTextTest, SummariesSpeakOfCommandsNotOfTheWindow) {
    const std::string install = "korvane-manager-cli install --all";
    EXPECT_EQ(listSummary(0, 0, 0, install), "Your installation is up-to-date.");
    EXPECT_EQ(
        listSummary(2, 1, 0, install),
        "New files are available: 2 new, 1 update. Run korvane-manager-cli install --all to install them.");
    EXPECT_EQ(listSummary(0, 3, 1, install),
              "New files are available: 3 updates. Run korvane-manager-cli install --all to install them. 1 "
              "package could not be listed (the list holds 201).");
    // The last argument chooses the closing advice: with true the text speaks of the download and
    // names the log without asking for an email, with false it asks the user to write.
    const std::string download = runErrorsText("\r\nFile unavailable [0SD] Code:500", "/h/log.txt", true);
    EXPECT_THAT(download, HasSubstr("during the download"));
    EXPECT_THAT(download, HasSubstr("/h/log.txt"));
    EXPECT_THAT(download, Not(HasSubstr("email")));
    EXPECT_THAT(runErrorsText("x", "/h/log.txt", false), HasSubstr("Please email"));
}

// The first source that applies wins: the file, then the environment, then the remembered key.
// From the file just the first line counts, without its byte order mark and line ending; the
// spaces around the key are kept. An environment value that is unset or empty falls through to the
// remembered key.
TEST(CustomerKeyTest, KeyFileThenEnvironmentThenRememberedKey) {
    test::TempDir dir;
    const std::string file = dir.sub("key");
    writeFileAtomic(file, "\xEF\xBB\xBF  FILE-KEY \r\nsecond line\n");
    EXPECT_EQ(chooseCustomerKey(file, "ENV-KEY", "REMEMBERED"), "  FILE-KEY ");
    EXPECT_EQ(chooseCustomerKey(std::nullopt, "ENV-KEY", "REMEMBERED"), "ENV-KEY");
    EXPECT_EQ(chooseCustomerKey(std::nullopt, "", "REMEMBERED"), "REMEMBERED");
    EXPECT_EQ(chooseCustomerKey(std::nullopt, nullptr, "REMEMBERED"), "REMEMBERED");
    EXPECT_THROW(chooseCustomerKey(std::nullopt, nullptr, ""), KeyError);
    // A file that was named is binding. When it is missing, or its first line is blank as in the
    // case below, the call throws instead of falling back to ENV-KEY, so a run cannot quietly go
    // ahead with another key.
    EXPECT_THROW(chooseCustomerKey(dir.sub("missing"), "ENV-KEY", "REMEMBERED"), KeyError);
    writeFileAtomic(file, "\nKEY-ON-LINE-TWO\n");
    EXPECT_THROW(chooseCustomerKey(file, "ENV-KEY", "REMEMBERED"), KeyError);
}

// The limit counts the bytes before the first line break, and the byte order mark is among them: a
// mark plus a key of the full limit is three bytes over and is refused. What follows the first
// line does not count, hence the accepted row with 10000 more bytes.
TEST(CustomerKeyTest, TheFirstLineMustEndWithinTheLimit) {
    test::TempDir dir;
    const std::string file = dir.sub("key");
    const std::string atLimit(kKeyLineLimit, 'K');
    struct Case {
        const char* name;
        std::string contents;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{
             {"a line of the limit, then more", atLimit + "\n" + std::string(10000, 'x'), true},
             {"the limit without a line break", atLimit, true},
             {"one byte more without a line break", atLimit + "K", false},
             {"one byte more, then a line break", atLimit + "K\n", false},
             {"a long line with a mark", "\xEF\xBB\xBF" + atLimit + "\n", false},
         }) {
        writeFileAtomic(file, c.contents);
        // The other two sources are empty here, so an accepted key can have come from the file
        // alone.
        if (c.accepted)
            EXPECT_EQ(chooseCustomerKey(file, nullptr, ""), atLimit) << c.name;
        else
            EXPECT_THROW(chooseCustomerKey(file, nullptr, ""), KeyError) << c.name;
    }
}

// Takes the place of standard output and standard error. Declare it before the EventOutput that
// writes to it, so that the streams outlive the writer.
struct Captured {
    std::ostringstream out, err;
};

// The secret holds a quotation mark, which JSON writes as a backslash and a quote. Masking the
// finished JSON line would miss that form, so the secret must be replaced before the text is
// encoded. Each occurrence becomes three stars, so two in a row give six.
TEST(EventOutputTest, TheSecretIsMaskedInTextAndJson) {
    for (bool json : {false, true}) {
        Captured c;
        EventOutput output(c.out, c.err, json, false);
        output.addSecret("K3Y\"");
        output.login(false, "Unknown key K3Y\", K3Y\"K3Y\"");
        output.error("ERROR: K3Y\"");
        // Both streams are searched together, because the text form sends errors to the second
        // one.
        EXPECT_THAT(c.out.str() + c.err.str(), Not(HasSubstr("K3Y"))) << json;
        EXPECT_THAT(c.out.str() + c.err.str(), HasSubstr("Unknown key ***, ******")) << json;
    }
}

// Each progress text starts with a carriage return and ends with the code that erases the rest of
// the line, so a shorter text leaves no remains of a longer one. There is no line break until
// finished() wipes the line and prints its own.
TEST(EventOutputTest, ATerminalProgressLineIsRedrawnAndClearedBeforeTheNextLine) {
    Captured c;
    EventOutput output(c.out, c.err, false, true);
    output.progress({"1KORVAU", "42% of 12346kB @678kB/s", true, 42.5f, 5'000'000, 12'345'678, 678});
    output.progress({"1KORVAU", "43% of 12346kB @680kB/s", true, 43.0f, 5'100'000, 12'345'678, 680});
    output.finished("1KORVAU", "Korvane AU", kStateCompleted);
    EXPECT_EQ(c.out.str(), "\r  1KORVAU: 42% of 12346kB @678kB/s\x1b[K"
                           "\r  1KORVAU: 43% of 12346kB @680kB/s\x1b[K"
                           "\r\x1b[K  1KORVAU: completed\n");
}

TEST(EventOutputTest, WithoutATerminalProgressIsOnePlainLinePerQuarter) {
    Captured c;
    EventOutput output(c.out, c.err, false, false);
    // A line is printed when the percentage enters a new quarter: 0, 25, 60 and 100 do, while 10
    // and 24.9 stay in the first and 74 stays in the third. Jumping from 74 to 100 prints one
    // line, with none made up for the quarter passed over.
    for (float percent : {0.0f, 10.0f, 24.9f, 25.0f, 60.0f, 74.0f, 100.0f})
        output.progress(
            {"0SD", "line " + std::to_string(static_cast<int>(percent)), true, percent, 1, 100, 1});
    // A step that is not a download prints nothing in this form, so the expected output ends with
    // the line for 100.
    output.progress({"0SD", "Decompress Kick.wav", false, 0, 0, 0, 0});
    EXPECT_EQ(c.out.str(), "  0SD: line 0\n  0SD: line 25\n  0SD: line 60\n  0SD: line 100\n");
}

// A copy from a download folder is told as a copy, with the same figures as
// a download; the same state of a download says downloading.
TEST(EventOutputTest, ACopyFromAFolderIsReportedAsCopyingNotDownloading) {
    ActivityLog log;
    auto thread = std::make_shared<TqdDLThread>(Folders{}, log, nullptr);
    // Sets by hand the figures a running transfer would report. dldIndex must match the index
    // given to progressOf below. A kB is 1000 bytes here: 1'000'000 bytes are shown as 1000kB.
    thread->dldActive = true;
    thread->dldIndex = 2;
    thread->dldMax = 1'000'000;
    thread->dldCurrent = 500'000;
    thread->dldCompletion = 50;
    thread->dldSpeed = 900;
    thread->Plan.mode = RunPlan::Mode::InstallFromFolder;
    const ProgressEvent copy = progressOf(*thread, 2, kDownloading);
    EXPECT_TRUE(copy.copying);
    EXPECT_FALSE(copy.downloading);
    EXPECT_EQ(copy.bytes, 500'000);
    EXPECT_EQ(copy.total, 1'000'000);
    EXPECT_EQ(copy.line, "copying 50% of 1000kB @900kB/s");

    Captured c;
    EventOutput output(c.out, c.err, true, false);
    output.progress(copy);
    const nlohmann::json event = nlohmann::json::parse(c.out.str());
    EXPECT_EQ(event["copying"], true);
    EXPECT_EQ(event["downloading"], false);
    EXPECT_EQ(event["bytes"], 500'000);

    // Just the mode changes, so the swapped flags and the missing word "copying" can come from
    // nothing else.
    thread->Plan.mode = RunPlan::Mode::DownloadAndInstall;
    const ProgressEvent download = progressOf(*thread, 2, kDownloading);
    EXPECT_TRUE(download.downloading);
    EXPECT_FALSE(download.copying);
    EXPECT_EQ(download.line, "50% of 1000kB @900kB/s");
    // The install after the copy is neither.
    thread->Plan.mode = RunPlan::Mode::InstallFromFolder;
    // The transfer fields still hold their old values, dldActive included; the state kInstalling
    // alone must turn both flags off.
    const ProgressEvent installing = progressOf(*thread, 2, kInstalling);
    EXPECT_FALSE(installing.copying || installing.downloading);
}

// The whole line is compared, so a key added to the event breaks this test. The keys stand in
// alphabetical order, as nlohmann::json sorts them. The output is told it has a terminal, yet JSON
// must carry no redraw codes.
TEST(EventOutputTest, JsonProgressCarriesTheFigures) {
    Captured c;
    EventOutput output(c.out, c.err, true, true);
    output.progress({"1KORVAU", "42% of 12346kB @678kB/s", true, 42.5f, 5'000'000, 12'345'678, 678});
    EXPECT_EQ(c.out.str(),
              R"({"bytes":5000000,"downloading":true,"event":"progress","id":"1KORVAU",)"
              R"("percent":42.5,"speed_kBps":678,"text":"42% of 12346kB @678kB/s","total":12345678})"
              "\n");
    // An update rebuilt from the staged archive says so, with the bytes it plans to fetch.
    c.out.str("");
    // The eighth value is the planned byte count. Giving it adds both "delta" and "planned_bytes";
    // the event above leaves it out and has neither key.
    output.progress({"0SD", "50% of 40kB @20kB/s", true, 50.0f, 20'000, 40'000, 20, 40'000});
    EXPECT_EQ(
        c.out.str(),
        R"({"bytes":20000,"delta":true,"downloading":true,"event":"progress","id":"0SD",)"
        R"("percent":50.0,"planned_bytes":40000,"speed_kBps":20,"text":"50% of 40kB @20kB/s","total":40000})"
        "\n");
}

// By default nlohmann::json throws when it writes text that is not UTF-8. The stray byte E9 must
// instead become the replacement character, EF BF BD, so that the notice still gets its line.
TEST(EventOutputTest, TextThatIsNotUtf8StillMakesAJsonLine) {
    Captured c;
    EventOutput output(c.out, c.err, true, false);
    output.notice("caf\xE9");
    EXPECT_EQ(c.out.str(), "{\"event\":\"notice\",\"text\":\"caf\xEF\xBF\xBD\"}\n");
}

// Tabs separate the columns of a row, so a tab inside a title is written as \x09 here, although
// escapedForTerminal lets tabs through.
TEST(EventOutputTest, TextFromTheServiceReachesTheTerminalEscaped) {
    Captured c;
    EventOutput output(c.out, c.err, false, true);
    output.row({"0SD", "Sounds\x1b[8m\tHidden", "1.0", "2 MB", "new"});
    output.progress({"0SD", "Installing [\x1b[2Kx]", false, 0, 0, 0, 0, 0});
    output.error("Installation Error: \x1b]8;;http://x\x07");
    // The first escape character in the output must belong to the program's own erase code; one
    // let through from the row's title would come earlier and make the two positions differ.
    EXPECT_EQ(c.out.str().find('\x1b', 0), c.out.str().find("\x1b[K")) << c.out.str();
    EXPECT_THAT(c.out.str(), HasSubstr("0SD\tSounds\\x1b[8m\\x09Hidden\t1.0\t2 MB\tnew\n"));
    EXPECT_THAT(c.out.str(), HasSubstr("Installing [\\x1b[2Kx]"));
    EXPECT_EQ(c.err.str(), "Installation Error: \\x1b]8;;http://x\\x07\n");
}

// The size is what remains after the name, the version in brackets and a space. The second title
// has brackets in the name itself, so cutting at the first bracket would go wrong. A title that
// does not fit the pattern gives an empty size.
TEST(CliSessionTest, SizeComesFromTheRowTitle) {
    EXPECT_EQ(sizeFromTitle("Korvane AU (1.0.0) 3 MB", "Korvane AU", "1.0.0"), "3 MB");
    EXPECT_EQ(sizeFromTitle("A (B) (1) ", "A (B)", "1"), "");
    EXPECT_EQ(sizeFromTitle("something else", "A", "1"), "");
}

TEST(InstallCommandTest, AskedRowsFollowTheRequest) {
    DownloadTable table;
    const std::vector<std::string> ids{"0SD", "1KORVAU", "2KORVST"};
    std::vector<ListedRow> rows;
    // The number i serves as both table index and state, which makes 0SD new, 1KORVAU an update
    // and 2KORVST up to date.
    for (int i = 0; i < 3; ++i) {
        table[static_cast<std::size_t>(i)].dName = ids[static_cast<std::size_t>(i)];
        rows.push_back({i, i, "", ""}); // states: new, update, up to date
    }
    auto askedIds = [&](const CliRequest& request) {
        std::vector<std::string> result;
        for (const ListedRow& row : askedRows(request, rows, table).rows)
            result.push_back(table[static_cast<std::size_t>(row.index)].dName);
        return result;
    };
    CliRequest all;
    // Asking for all includes the package that is already up to date, so all three rows come back.
    all.all = true;
    EXPECT_EQ(askedIds(all), ids);
    CliRequest updates;
    updates.updates = true;
    EXPECT_EQ(askedIds(updates), std::vector<std::string>{"1KORVAU"});
    CliRequest named;
    // IDs match without regard to case, and the rows come back in list order, not in the order
    // asked for: 2korvst is named first but returned last. An ID that matches no row is handed
    // back in unknown.
    named.ids = {"2korvst", "0SD", "NOPE"};
    EXPECT_EQ(askedIds(named), (std::vector<std::string>{"0SD", "2KORVST"}));
    EXPECT_EQ(askedRows(named, rows, table).unknown, std::vector<std::string>{"NOPE"});
}

// After a cancel the command line calls a package cancelled by what the run
// recorded of it, whatever its error text says: a local error whose line reads
// like a cut transfer stays a failure and is shown; a cut check whose reason
// runs over two lines is cancelled and its lines are left out.
TEST(RunOutcomeWordsTest, CancelledIsToldByTheRecordNotByTheErrorText) {
    RunOutcomes outcomes;
    DownloadTable table;
    // Records a failure in the outcomes and sets the table's state to match, because outcomeOf is
    // given the state as well as looking up the record.
    auto failed = [&](int index, const EntryFailure& failure) {
        outcomes.enter(index);
        outcomes.addError(failure.errorText());
        outcomes.fail(failure);
        table[static_cast<std::size_t>(index)].dState = kFailed;
    };
    const EntryFailure diskFull{FailureCause::Local, "Connection closed", "Downloading URL", "", true};
    // Makes sure that the local error reads exactly like the transfer error recorded for index 2,
    // so the text cannot be what tells cases apart. Of the three failures just index 1 counts as
    // cancelled: it has both the Transfer cause and true as its last value. Index 0 lacks the
    // first, index 2 the second.
    ASSERT_EQ(diskFull.errorText(), "ERROR: Connection closed @ Downloading URL");
    failed(0, diskFull);
    failed(1, {FailureCause::Transfer, "File unavailable [1B] Code:0", "",
               "Connection closed\r\nby the cancel", true});
    failed(2, {FailureCause::Transfer, "Connection closed", "Downloading URL", "", false});
    // These three have no recorded failure, so the state alone decides: a download still under way
    // counts as cancelled, a pending package as not run, a completed one as completed.
    table[3].dState = kDownloading;
    table[4].dState = kPending;
    table[5].dState = kCompleted;

    const RunEnds ends;
    struct Case {
        int index;
        const char* word;
    };
    for (const Case& c : std::vector<Case>{{0, kStateFailed},
                                           {1, kStateCancelled},
                                           {2, kStateFailed},
                                           {3, kStateCancelled},
                                           {4, kStateNotRun},
                                           {5, kStateCompleted}}) {
        const int state = table[static_cast<std::size_t>(c.index)].dState.load();
        EXPECT_STREQ(outcomeWord(outcomes.outcomeOf(c.index, state), ends), c.word) << c.index;
    }
    // The errors of 0 and 2 remain, each after its own line break. Both lines of index 1 must be
    // gone, which a filter that looked at single lines could miss.
    EXPECT_EQ(shownRunErrors(outcomes, table),
              "\r\nERROR: Connection closed @ Downloading URL\r\nERROR: Connection closed @ Downloading URL");
}

} // namespace
} // namespace km::cli
