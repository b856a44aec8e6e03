#include "install/aax_copy.h"

#include "install_fixture.h"
#include "local/activity_log.h"
#include "local/file_io.h"
#include "platform/privileged_runner_double.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

const std::string kSystem = "/Library/Application Support/Avid/Audio/Plug-Ins";

// The rules, written out here one character at a time, so that the expected
// scripts come from them and not from the builders' output.
// An AppleScript string literal: in double quotes, a backslash or a double
// quote preceded by a backslash.
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// One shell word: in single quotes, a single quote closed, escaped, reopened.
std::string shellWord(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Lines of a script: CR between them, none at the end.
std::string script(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += (out.empty() ? "" : "\r") + line;
    return out;
}

// The copy: Korvane's bundle first, then blendQ6's; the shell command takes
// the paths through "quoted form of", never inside its own text.
std::string expectedCopyScript(const std::string& staging) {
    const std::string copy =
        " do shell script \"cp -R \" & quoted form of sf & \" \" & quoted form of df with administrator "
        "privileges";
    std::vector<std::string> lines;
    for (const char* bundle : {"Korvane.aaxplugin", "blendQ6.aaxplugin"}) {
        lines.push_back("set sf to " + literal(staging + "/" + bundle));
        lines.push_back("set df to " + literal(kSystem));
        lines.push_back(copy);
    }
    return script(lines);
}

TEST(AaxScripts, CopyScriptFollowsTheOrderAndQuotingRules) {
    for (const std::string& staging : {std::string("/Users/ann/Library/Application Support/KorvaneInstall"),
                                       std::string("/Users/o'neil \"x\" a\\b/Library/Application "
                                                   "Support/KorvaneInstall"),
                                       std::string("/Users/\"\\\"/x")})
        EXPECT_EQ(copyAaxScript(staging, kSystem), expectedCopyScript(staging)) << staging;
}

TEST(AaxScripts, RemovalScriptQuotesTheBundleForTheShellInsideTheLiteral) {
    for (const std::string& system : {kSystem, std::string("/Volumes/it's \"here\"\\Plug-Ins")})
        EXPECT_EQ(removeAaxScript(system),
                  script({"set df to " + literal(shellWord(system + "/Korvane.aaxplugin")),
                          " do shell script \"rm -R \" & df with administrator privileges"}))
            << system;
}

TEST(AaxScripts, Quoting) {
    // Written by hand, and then the rules over every character that matters.
    EXPECT_EQ(appleScriptLiteral("a\"b\\c'd"), "\"a\\\"b\\\\c'd\"");
    EXPECT_EQ(shellQuoted("it's"), "'it'\\''s'");
    EXPECT_EQ(shellQuoted(""), "''");
    for (const std::string& text : {std::string(""), std::string("plain"), std::string("\\\\\"\"''"),
                                    std::string("a'b\"c\\d $x `y` \r\n")}) {
        EXPECT_EQ(appleScriptLiteral(text), literal(text)) << text;
        EXPECT_EQ(shellQuoted(text), shellWord(text)) << text;
    }
}

class AaxCopyTest : public InstallTest {
protected:
    void makeBundle(const std::string& name) {
        ASSERT_TRUE(makeDirs(folders_.staging + "/" + name + "/Contents/MacOS"));
        writeFileAtomic(folders_.staging + "/" + name + "/Contents/MacOS/" + name, name);
    }
};

TEST_F(AaxCopyTest, CopyCommandsAreArgumentVectors) {
    EXPECT_EQ(copyAaxCommands(folders_),
              (std::vector<platform::CommandLine>{{"cp", "-R", "-t", folders_.aaxSystem,
                                                   folders_.staging + "/Korvane.aaxplugin",
                                                   folders_.staging + "/blendQ6.aaxplugin"}}));
    EXPECT_EQ(removeAaxCommands(folders_),
              (std::vector<platform::CommandLine>{{"rm", "-R", folders_.aaxSystem + "/Korvane.aaxplugin"}}));
}

TEST_F(AaxCopyTest, EachRoutineAsksForAdministratorRightsOnce) {
    struct Case {
        const char* name;
        std::vector<const char*> bundles; // in the staging folder
        bool copied;
    };
    const Case cases[] = {
        {"both bundles", {"Korvane.aaxplugin", "blendQ6.aaxplugin"}, true},
        {"second bundle missing", {"Korvane.aaxplugin"}, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(removeTree(folders_.staging));
        for (const char* bundle : c.bundles)
            makeBundle(bundle);
        runner_ = platform::PrivilegedRunnerDouble();
        bool threw = false;
        try {
            CopyAAX1(folders_, runner_);
        } catch (const AaxError&) {
            threw = true;
        }
        EXPECT_EQ(threw, !c.copied) << c.name;
        EXPECT_TRUE(dirExists(folders_.aaxSystem + "/Korvane.aaxplugin")) << c.name;
        EXPECT_EQ(dirExists(folders_.aaxSystem + "/blendQ6.aaxplugin"), c.copied) << c.name;

        DeleteAAX(folders_, runner_);
        // Each privileged process is one prompt: one for the copy, one for the removal.
        ASSERT_EQ(runner_.calls().size(), 2u) << c.name;
        EXPECT_EQ(runner_.calls()[0].size(), 1u) << c.name;
        EXPECT_EQ(runner_.calls()[1].size(), 1u) << c.name;
        removeTree(folders_.aaxSystem + "/blendQ6.aaxplugin");
    }
}

TEST_F(AaxCopyTest, CopiesAHomePathWithQuotesExactly) {
    // A home folder whose name would break any shell line.
    folders_.staging = root_ + "/o'neil \"x\" a\\b; rm -rf x/KorvaneInstall";
    makeBundle("Korvane.aaxplugin");
    makeBundle("blendQ6.aaxplugin");
    CopyAAX1(folders_, runner_);
    EXPECT_EQ(readWholeFile(folders_.aaxSystem + "/Korvane.aaxplugin/Contents/MacOS/Korvane.aaxplugin"),
              "Korvane.aaxplugin");
    EXPECT_EQ(readWholeFile(folders_.aaxSystem + "/blendQ6.aaxplugin/Contents/MacOS/blendQ6.aaxplugin"),
              "blendQ6.aaxplugin");
}

TEST_F(AaxCopyTest, AMissingAaxFolderFailsInsteadOfTakingTheBundlesPlace) {
    makeBundle("Korvane.aaxplugin");
    makeBundle("blendQ6.aaxplugin");
    ASSERT_TRUE(removeTree(folders_.aaxSystem));
    EXPECT_THROW(CopyAAX1(folders_, runner_), AaxError);
    EXPECT_FALSE(pathExists(folders_.aaxSystem));
}

TEST_F(AaxCopyTest, FailuresCarryTheirMessages) {
    makeBundle("Korvane.aaxplugin");
    try {
        CopyAAX1(folders_, runner_);
        FAIL() << "copy without blendQ6 succeeded";
    } catch (const AaxError& e) {
        EXPECT_STREQ(e.what(), "Could not install Korvane AAX Plugin!");
    }
    // The first bundle stays copied; nothing is rolled back.
    EXPECT_TRUE(dirExists(folders_.aaxSystem + "/Korvane.aaxplugin"));

    DeleteAAX(folders_, runner_);
    EXPECT_FALSE(pathExists(folders_.aaxSystem + "/Korvane.aaxplugin"));
    try {
        DeleteAAX(folders_, runner_);
        FAIL() << "removing a missing bundle succeeded";
    } catch (const AaxError& e) {
        EXPECT_STREQ(e.what(), "Could not remove Korvane AAX Plugin!");
    }

    runner_.refuse = true;
    makeBundle("blendQ6.aaxplugin");
    EXPECT_THROW(CopyAAX1(folders_, runner_), AaxError);
    EXPECT_FALSE(pathExists(folders_.aaxSystem + "/Korvane.aaxplugin"));
    EXPECT_EQ(runner_.calls().size(), 4u);
}

// The removal command's complaint reaches neither the program's own standard
// error nor the user unasked: it goes to the log, and with a failure into the
// error's detail.
TEST_F(AaxCopyTest, WhatTheCommandsSayGoesToTheLogAndTheError) {
    const std::string logPath = root_ + "/program-log.txt";
    programLog().open(logPath);
    std::string detail;
    try {
        DeleteAAX(folders_, runner_);
    } catch (const AaxError& e) {
        detail = e.detail();
    }
    programLog().close();
    EXPECT_TRUE(detail.starts_with("rm: ")) << detail;
    EXPECT_NE(detail.find("Korvane.aaxplugin"), std::string::npos) << detail;
    const std::string log = readWholeFile(logPath);
    EXPECT_TRUE(log.starts_with("Privileged command output [rm: ")) << log;
    EXPECT_TRUE(log.ends_with("]\n")) << log;
}

TEST_F(AaxCopyTest, RemovalLeavesTheCompanionBundle) {
    makeBundle("Korvane.aaxplugin");
    makeBundle("blendQ6.aaxplugin");
    CopyAAX1(folders_, runner_);
    DeleteAAX(folders_, runner_);
    EXPECT_FALSE(pathExists(folders_.aaxSystem + "/Korvane.aaxplugin"));
    EXPECT_TRUE(dirExists(folders_.aaxSystem + "/blendQ6.aaxplugin"));
}

} // namespace
} // namespace km::test
