// The window with a screen reader, for real: Orca on a virtual X screen with
// a window manager and the accessibility bus, its speech written to its
// debug file (no speech module), while the test drives the manager with the
// keyboard alone (start, key, Connect, one row changed, Start Install, the
// run's end, Uninstall, Exit) and reads what Orca said at each step.
// Run inside a session bus of its own (dbus-run-session with orca_session_bus.conf).

#include "manager_driver.h"

#include "local/file_io.h"
#include "local/settings.h"
#include "testkit/reference_service.h"
#include "testkit/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

namespace km::test {
namespace {

using namespace std::chrono_literals;

// Without capitals: a Shift held by xdotool may reach the window after its letter.
constexpr const char* kKey = "orca-2211-korv";
constexpr int kPort = KM_ORCA_E2E_PORT;

bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Orca's speech: the text of every "SPEECH OUTPUT: '...'" line of its debug file.
std::vector<std::string> spokenLines(const std::string& debugFile) {
    std::vector<std::string> lines;
    const std::string text = readOrEmpty(debugFile);
    // A spoken text may hold line breaks (a message box's paragraphs); it
    // ends before the voice settings that follow it.
    static const std::regex speech("SPEECH OUTPUT: '([^]*?)' ?(\\{|voice=)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), speech); it != std::sregex_iterator(); ++it)
        lines.push_back((*it)[1]);
    return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t from = 0) {
    std::string text;
    for (std::size_t i = from; i < lines.size(); ++i)
        text += "  " + lines[i] + "\n";
    return text;
}

class OrcaE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"/usr/bin/orca", "openbox", "xdotool", "Xvfb"})
            ASSERT_TRUE(onPath(program)) << program << " is missing (scripts/install-deps.sh installs it)";
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside dbus-run-session";
        desktop_ = std::make_unique<VirtualDesktop>();
        const auto env = desktop_->environment({{"HOME", tmp_.sub("orca-home")}, {"NO_AT_BRIDGE", "1"}});
        makeDirs(tmp_.sub("orca-home"));
        makeDirs(tmp_.sub("orca-prefs"));
        bus_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, env,
            tmp_.sub("bus.txt"));
        windowManager_ =
            std::make_unique<ChildProcess>(std::vector<std::string>{"openbox"}, env, tmp_.sub("openbox.txt"));
        std::this_thread::sleep_for(1s);
        // Orca writes its debug file through a block buffer; run it with text
        // files opened for writing line-buffered, so each spoken line is in
        // the file as soon as Orca has said it.
        const std::string launcher = "import builtins, runpy, sys\n"
                                     "plain = builtins.open\n"
                                     "def lined(file, mode='r', *args, **kw):\n"
                                     "    if 'w' in mode and 'b' not in mode and not args:\n"
                                     "        kw.setdefault('buffering', 1)\n"
                                     "    return plain(file, mode, *args, **kw)\n"
                                     "builtins.open = lined\n"
                                     "sys.argv = ['orca'] + sys.argv[1:]\n"
                                     "runpy.run_path('/usr/bin/orca', run_name='__main__')\n";
        orca_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", "-c", launcher, "-u", tmp_.sub("orca-prefs"), "-d",
                                     "speech", "-d", "braille", "--debug-file", debugFile()},
            env, tmp_.sub("orca.txt"));
        ASSERT_TRUE(waitFor(30s,
                            [&] {
                                return readOrEmpty(debugFile()).find("ORCA: Starting") != std::string::npos ||
                                       readOrEmpty(debugFile()).size() > 20000;
                            }))
            << "Orca did not start: " << readOrEmpty(tmp_.sub("orca.txt"));
        std::this_thread::sleep_for(2s);
    }

    std::string debugFile() { return tmp_.sub("orca-debug.out"); }
    std::vector<std::string> spoken() { return spokenLines(debugFile()); }

    // Waits until Orca has said a line holding `text`, from line `from` on;
    // that line's index (one spoken line may hold several messages).
    std::size_t heard(const std::string& text, std::size_t from, std::chrono::seconds timeout = 30s) {
        std::size_t found = 0;
        const bool ok = waitFor(timeout, [&] {
            const auto lines = spoken();
            for (std::size_t i = from; i < lines.size(); ++i)
                if (lines[i].find(text) != std::string::npos) {
                    found = i;
                    return true;
                }
            return false;
        });
        EXPECT_TRUE(ok) << "Orca did not say \"" << text << "\"; it said:\n" << joined(spoken(), from);
        return ok ? found : from;
    }

    TempDir tmp_;
    std::unique_ptr<VirtualDesktop> desktop_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> windowManager_;
    std::unique_ptr<ChildProcess> orca_;
};

TEST_F(OrcaE2eTest, KeyboardOnlyInstallAndUninstallAreSpoken) {
    CatalogueBuilder builder(tmp_.sub("catalogue"));
    TestCustomer customer{kKey, "Erin Tester", "erin@example.test", {}, {}};
    const std::vector<TestPackage> packages = {
        {"0SD", "Korvane Sounds", "1.0.0", "2 MB", {{"Sounds/Kit1/Kick.WAV", noise(6000, 1)}}, {}, ""},
        {"1KORVAU",
         "Korvane AU",
         "1.0.0",
         "3 MB",
         {{"Korvane.component/Contents/MacOS/Korvane", noise(200'000, 2)}},
         {},
         ""},
        {"00DOCS", "Korvane Manual", "1.0.0", "1 MB", {{"Documentation/Manual.PDF", noise(3000, 4)}}, {}, ""},
    };
    for (const auto& p : packages) {
        customer.packages.push_back(p.id);
        builder.package(p);
    }
    builder.customer(customer);
    ReferenceService service(builder.write(), settings::publicFolder(), kPort);

    const std::string home = tmp_.sub("home");
    makeDirs(home + "/Music/Korvane3/Installer"); // not a first run
    ChildProcess manager({KM_E2E_MANAGER},
                         desktop_->environment({{"HOME", home},
                                                {"XDG_CONFIG_HOME", home + "/.config"},
                                                {"XDG_DATA_HOME", home + "/.local/share"},
                                                {"QT_QPA_PLATFORM", "xcb"},
                                                {"QT_ACCESSIBILITY", "1"},
                                                {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                                                {"LANG", "C.UTF-8"}}),
                         tmp_.sub("manager.txt"));

    // The key box has the focus and its name.
    std::size_t at = heard("Customer Key", 0, 60s);
    // One key at a time: with the screen reader hooked into every key
    // press, a fast burst can lose keys on a slow machine.
    for (const char c : std::string(kKey)) {
        desktop_->type(std::string(1, c));
        std::this_thread::sleep_for(150ms);
    }
    // Orca passes the keys on after it has looked at them: Return must not
    // overtake the key's last letters.
    std::this_thread::sleep_for(2s);
    desktop_->key("Return");
    at = heard("Logged in as Erin Tester (erin@example.test)", at);
    at = heard("New files are available!", at);

    // Tab from the key box: Start Install, Uninstall, Exit, the set-all
    // buttons, then each row's list, spoken with its package.
    desktop_->key("Tab");
    at = heard("Start Install push button", at);
    for (int i = 0; i < 4; ++i)
        desktop_->key("Tab");
    at = heard("SET ALL TO RE-INSTALL push button", at);
    for (const char* title :
         {"Korvane Sounds (1.0.0) 2 MB", "Korvane AU (1.0.0) 3 MB", "Korvane Manual (1.0.0) 1 MB"}) {
        desktop_->key("Tab");
        at = heard(title, at);
    }
    // The last row is skipped from the keyboard.
    desktop_->key("Down");
    at = heard("Korvane Manual (1.0.0) 1 MB: SKIP", at);

    // Back to Start Install (past the rows, the set-all buttons, Exit,
    // Uninstall; Cancel is disabled) and press it.
    for (int i = 0; i < 7; ++i)
        desktop_->key("shift+Tab");
    at = heard("Start Install push button", at);
    desktop_->key("space");
    const std::size_t runStart = at;
    at = heard("Installation finished: 2 completed, 0 failed", at, 60s);
    const std::string run = joined(spoken(), runStart);
    for (const char* end : {"Korvane Sounds: completed", "Korvane AU: completed"})
        EXPECT_NE(run.find(end), std::string::npos) << "Orca did not say \"" << end << "\":\n" << run;
    EXPECT_EQ(run.find("Korvane Manual: completed"), std::string::npos) << run;
    at = heard("Logged out", runStart);

    // No AAX package was installed: the Uninstall needs no administrator
    // rights and runs to its end.
    const char* uninstallEnd = "Korvane has been uninstalled.";

    // The focus went from Cancel to Uninstall as the run ended.
    desktop_->key("space");
    at = heard("This will remove all Korvane files from your computer.", at);
    desktop_->key("y");
    at = heard(uninstallEnd, at, 60s);
    desktop_->key("Return");
    desktop_->key("Tab");
    at = heard("Exit push button", at);
    desktop_->key("space");
    EXPECT_TRUE(manager.waitExit(30s).has_value()) << "Exit did not end the manager";
    std::printf("Orca said:\n%s", joined(spoken()).c_str());
}

} // namespace
} // namespace km::test
