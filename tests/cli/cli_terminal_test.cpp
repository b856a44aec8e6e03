// The command line as a terminal user and a script meet it: no cursor
// sequences where they cannot work, the terminal's own words, answers at a
// prompt, and texts from the service that cannot drive the terminal.
#include "local/file_io.h"
#include "tests/cli/cli_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace km::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

using CliTerminalTest = CliFixture;

TEST(CliTerminalCases, CursorSequencesOnlyOnATerminalOfAKnownType) {
    struct Case {
        const char* name;
        bool terminal;
        const char* term;
        bool inPlace;
    };
    for (const Case& c : {Case{"xterm", true, "xterm", true}, Case{"TERM=dumb", true, "dumb", false},
                          Case{"TERM unset", true, "", false}, Case{"piped", false, "xterm", false}}) {
        SCOPED_TRACE(c.name);
        CliUser user;
        // 1 MB at 400 kB/s: a few progress lines to draw.
        user.useCatalogue({{"1KORVAU", "rate=400000"}});
        std::map<std::string, std::string> env = kWithKey;
        env["TERM"] = c.term;
        const std::unique_ptr<CliProcess> process = user.start({"install", "1KORVAU"}, env, c.terminal);
        ASSERT_EQ(process->wait(60s), 0) << process->out() << process->err();
        const std::string out = process->out() + process->err();
        EXPECT_EQ(out.find("\x1b[K") != std::string::npos, c.inPlace) << out;
        if (!c.inPlace) {
            EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
            // A pty turns each line feed into CR LF; no other CR is written.
            EXPECT_EQ(out.find("\r  1KORVAU"), std::string::npos) << out;
        }
        EXPECT_THAT(out, HasSubstr("1KORVAU: completed"));
    }
}

TEST_F(CliTerminalTest, NoWindowWordsInListInstallAndDownload) {
    useCatalogue({{"00DOCS", "get=500"}});
    publicFile("install.txt", "Welcome! Enter your key and press Connect.");
    const std::string folder = home() + "/usb";
    std::string said;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"list"}, {"download", "--to", folder, "0SD", "00DOCS"}, {"install", "--all"}}) {
        const CliResult result = run(args, kWithKey);
        said += result.out + result.err;
    }
    for (const char* word : {"Click", "Start Install", "press Connect", "INSTALLS:"})
        EXPECT_THAT(said, Not(HasSubstr(word))) << said;
    EXPECT_THAT(said, HasSubstr("Run korvane-manager-cli install --all to install them."));
    EXPECT_THAT(said, HasSubstr("Downloading 2 packages into \"" + folder + "\"."));
    // A download's errors are a download's, with no request to mail the log.
    EXPECT_THAT(said, HasSubstr("The following errors were encountered during the download:"));
    EXPECT_THAT(said, HasSubstr("The following errors were encountered during the installation:"));
    const std::size_t download = said.find("during the download");
    const std::size_t install = said.find("during the installation");
    ASSERT_LT(download, install);
    EXPECT_THAT(said.substr(download, install - download), Not(HasSubstr("email")));

    // The shell's completion offers the identifiers of the last listing.
    EXPECT_EQ(readWholeFile(home() + "/.cache/korvane-manager/package-ids"),
              "0SD\n1KORVAU\n2KORVST\n00DOCS\n");

    // --updates fetches what the folder holds in another version: none here.
    const CliResult updates = run({"download", "--to", folder, "--updates"}, kWithKey);
    EXPECT_THAT(updates.out, HasSubstr("Nothing to download: the folder \"" + folder + "\""));
}

TEST_F(CliTerminalTest, UninstallAnsweredNoRemovesNothingAndSaysSo) {
    ASSERT_EQ(run({"install", "--all"}, kWithKey).status, 0);
    const std::unique_ptr<CliProcess> process = start({"uninstall"}, {}, true, {}, true);
    ASSERT_TRUE(waitFor(20s, [&] { return process->out().find("[y/N]") != std::string::npos; }))
        << process->out() << process->err();
    process->type("n\n");
    EXPECT_EQ(process->wait(20s), 1) << process->out() << process->err();
    EXPECT_THAT(process->out(), HasSubstr("Nothing was removed."));
    EXPECT_TRUE(pathExists(componentsFile()));
    EXPECT_TRUE(pathExists(recordPath()));
}

TEST_F(CliTerminalTest, ServiceTextsWithControlCharactersArePrintedEscaped) {
    useCatalogue();
    loginReply("OK[N=Casey\x1b[2J\x07][E=casey@example.test]");
    customerReply(2, "[I=0SD][N=Sounds\x1b[8mHidden\x1b[0m][V=1.0.0][S=2 MB]\n");
    const CliResult result = run({"list"}, kWithKey);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ((result.out + result.err).find('\x1b'), std::string::npos) << result.out;
    EXPECT_THAT(result.out, HasSubstr("Logged in as Casey\\x1b[2J\\x07 (casey@example.test)"));
    EXPECT_THAT(result.out, HasSubstr("0SD\tSounds\\x1b[8mHidden\\x1b[0m\t1.0.0\t2 MB\tnew"));
}

} // namespace
} // namespace km::test
