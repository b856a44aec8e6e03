// Drives the real korvane-manager on a virtual X screen against the reference
// download service: first install, a second run that finds everything up to
// date, a run with one package failing its availability check, and Exit
// while an install runs. The manager's server address, public folder and
// client prefix are fixed when it is built, so the service is started with
// the same ones: the port of KM_SERVER_BASE, and the build's folder and
// prefix, which the service takes as its defaults.

#include "manager_driver.h"

#include "local/file_io.h"
#include "local/settings.h"
#include "testkit/reference_service.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace km::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Used on both sides: startService() registers the customer under it, and the tests type it into
// the key box.
constexpr const char* kKey = "E2E-7731-KORV";

// The file's inode number; 0 when it is missing.
ino_t inodeOf(const std::string& path) {
    // A file replaced by a new one changes its inode number even when the contents are equal,
    // which comparing text would miss.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Pairs what the service is given with what the test expects on disk afterwards.
struct Package {
    TestPackage service;
    // installed file (relative to the home folder) -> archive entry it comes from
    std::vector<std::pair<std::string, std::string>> installs;
};

// The order is part of the contract: the tests take index 1 as the AU package and row 2 as the VST
// package. The arguments are the parts that differ between runs; ids, names and contents stay the
// same, so only a changed version makes an installed package out of date.
std::vector<Package> catalogue(const std::string& docsFaults, const std::string& vstVersion,
                               const std::string& vstFaults, const std::string& auFaults) {
    const std::string content = "Library/Application Support/Korvane3/";
    const std::string components = "Library/Audio/Plug-Ins/Components/";
    const std::string vst = "Library/Audio/Plug-Ins/VST/";
    std::vector<Package> packages;
    // The archive names Kick.WAV while the installed file is Kick.wav, so the comparison of
    // installed files also covers the change of case.
    packages.push_back(
        {{"0SD",
          "Korvane Sounds",
          "1.0.0",
          "2 MB",
          {{"Sounds/Kit1/Kick.WAV", noise(6000, 1)}, {"kv3.ini", "[Sound]\nKit=1\n"}},
          std::nullopt,
          ""},
         {{content + "Sounds/Kit1/Kick.wav", "Sounds/Kit1/Kick.WAV"}, {content + "kv3.ini", "kv3.ini"}}});
    // The one large payload, two million bytes. At rate=1000000 it takes about two seconds and at
    // rate=200000 about ten, which leaves time to act during the download; a stall after 300000
    // bytes leaves most of it unsent.
    packages.push_back(
        {{"1KORVAU",
          "Korvane AU",
          "1.0.0",
          "3 MB",
          {{"Korvane.component/Contents/MacOS/Korvane", noise(2'000'000, 2)},
           {"Korvane.component/Contents/Info.plist", "<plist/>"}},
          std::nullopt,
          auFaults},
         {{components + "Korvane.component/Contents/MacOS/Korvane",
           "Korvane.component/Contents/MacOS/Korvane"},
          {components + "Korvane.component/Contents/Info.plist", "Korvane.component/Contents/Info.plist"}}});
    packages.push_back(
        {{"2KORVST",
          "Korvane VST",
          vstVersion,
          "1 MB",
          {{"Korvane.vst/Contents/MacOS/Korvane", noise(5000, 3)}},
          std::nullopt,
          vstFaults},
         {{vst + "Korvane.vst/Contents/MacOS/Korvane", "Korvane.vst/Contents/MacOS/Korvane"}}});
    // Its id starts with 00, and for that prefix the first run asks for no "Verifying" line in the
    // log.
    packages.push_back({{"00DOCS",
                         "Korvane Manual",
                         "1.0.0",
                         "1 MB",
                         {{"Documentation/Manual.PDF", noise(3000, 4)}},
                         std::nullopt,
                         docsFaults},
                        {{content + "Documentation/Manual.pdf", "Documentation/Manual.PDF"}}});
    return packages;
}

// Where the manager under test looks for its service. The test can serve
// that address only over plain HTTP, at the root, on this machine's loopback.
struct ServiceAddress {
    int port = 0;
    std::string unusable; // why the test cannot serve it; empty when it can
};

ServiceAddress serviceAddressOf(const std::string& base) {
    const std::string scheme = "http://";
    if (!base.starts_with(scheme))
        return {0, "the reference service speaks plain HTTP only"};
    const std::size_t slash = base.find('/', scheme.size());
    // The first slash after the scheme must be the last character. This refuses a path such as
    // "/files/" and also an address without a closing slash, where find() gives npos.
    if (slash != base.size() - 1)
        return {0, "the reference service answers at the root only"};
    const std::string authority = base.substr(scheme.size(), slash - scheme.size());
    const std::size_t colon = authority.rfind(':');
    const std::string host = colon == std::string::npos ? authority : authority.substr(0, colon);
    if (host != "127.0.0.1" && host != "localhost")
        return {0, "the test serves on 127.0.0.1 only"};
    // 80 is the default port of plain HTTP.
    if (colon == std::string::npos)
        return {80, {}};
    const std::string digits = authority.substr(colon + 1);
    char* end = nullptr;
    const long port = std::strtol(digits.c_str(), &end, 10);
    // The end pointer refuses trailing text such as "80x". A number too large for long comes back
    // as its greatest value and fails the upper limit.
    if (digits.empty() || *end != '\0' || port < 1 || port > 65535)
        return {0, "no usable port"};
    return {static_cast<int>(port), {}};
}

// Worked out once, at the first call; the built-in address cannot change during the run.
const ServiceAddress& serviceAddress() {
    static const ServiceAddress address = serviceAddressOf(settings::serverBase());
    return address;
}

// Something already listens there. (A bind test would also fail on the
// TIME_WAIT connections of the previous run's service.)
bool portTaken(int port) {
    // If no socket can be made, the port counts as free and the test goes on.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only a listener accepts the connection; with none, loopback refuses at once.
    bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answered;
}

// All tests share one desktop, one temporary folder and, except for the exit test, one home
// folder. They build on each other: the first installs, the second expects that installation
// unchanged, the third offers an update to it. Each therefore relies on running in the order
// written, and firstRunPassed_ holds back the later ones when the first did not succeed.
class ManagerE2eTest : public ::testing::Test {
protected:
    // The desktop is made once for the suite, as the tests can share the screen while each starts
    // its own manager.
    static void SetUpTestSuite() {
        started_ = Clock::now();
        desktop_ = new VirtualDesktop();
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
        std::printf("end-to-end run time: %.1f s\n",
                    std::chrono::duration<double>(Clock::now() - started_).count());
    }

    void SetUp() override {
        // Comes before the port check because an unusable address carries port 0.
        if (!serviceAddress().unusable.empty())
            GTEST_SKIP() << "the manager was built for the service at " << settings::serverBase() << ": "
                         << serviceAddress().unusable;
        if (portTaken(serviceAddress().port))
            FAIL() << "port " << serviceAddress().port
                   << " on 127.0.0.1 is taken: the manager's server address is fixed at build time "
                      "(KM_SERVER_BASE), so the test needs that port; stop whatever listens there";
        // Also skips the later tests when a filter leaves out the first one, since no installation
        // is there to build on.
        if (!firstRunPassed_ &&
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) !=
                "FirstRunInstallsEverything")
            GTEST_SKIP() << "needs the first run's installation";
    }

    static std::string home() { return tmp().sub("home"); }
    static TempDir& tmp() {
        // Lives until the test program ends, so what one test installs is still there for the
        // next.
        static TempDir dir;
        return dir;
    }

    // The service with `packages` where the manager looks for it.
    std::unique_ptr<ReferenceService> startService(const std::vector<Package>& packages,
                                                   const std::string& name) {
        CatalogueBuilder builder(tmp().sub(name));
        TestCustomer customer{kKey, "Erin Tester", "erin@example.test", {}, {}};
        for (const auto& p : packages) {
            // The customer owns every package that the service offers, so each one gets a row in
            // the manager.
            customer.packages.push_back(p.service.id);
            builder.package(p.service);
        }
        builder.customer(customer);
        return std::make_unique<ReferenceService>(builder.write(), settings::publicFolder(),
                                                  serviceAddress().port);
    }

    // The name gives each run an output file of its own, while the home folder can be shared
    // between runs.
    ManagerDriver startManager(const std::string& homeFolder, const std::string& name) {
        return ManagerDriver(*desktop_, KM_E2E_MANAGER, homeFolder, tmp().sub(name + "-manager.txt"));
    }

    // Waits for the main window; a first run answers the notice box first.
    WindowInfo mainWindow(bool firstRun, ManagerDriver& manager) {
        auto window = manager.mainWindow(30s);
        // Throws because an ASSERT cannot leave a function that returns a value; GoogleTest
        // reports the exception as a failure of the test.
        if (!window)
            throw std::runtime_error("the manager's window did not appear; output: " + manager.output());
        if (firstRun) {
            // The wait also ends when the manager exits, so the box is looked for once more to
            // tell the two apart.
            EXPECT_TRUE(
                waitFor(30s, [&] { return manager.dialog().has_value() || !manager.process().running(); }) &&
                manager.dialog().has_value())
                << "no first-run notice";
            manager.answerDialog();
        }
        return *window;
    }

    void screenshot(const std::string& name) {
        // Pictures are saved only when the variable names a folder; no check depends on them.
        if (const char* folder = std::getenv("KM_E2E_SCREENSHOTS")) {
            makeDirs(folder);
            desktop_->savePng(std::string(folder) + "/" + name + ".png");
        }
    }

    void exitManager(const WindowInfo& w, ManagerDriver& manager) {
        auto status = manager.pressExit(w, 15s);
        // This ASSERT leaves only the helper, not the calling test, whose next statements still
        // run.
        ASSERT_TRUE(status.has_value()) << "the manager did not end after Exit";
        EXPECT_EQ(*status, 0) << manager.output();
        // Read after the process has ended, so a line still being written cannot be taken for a
        // broken one.
        auto log = readOrEmpty(manager.logPath());
        EXPECT_TRUE(log.empty() || log.back() == '\n') << "log ends in half a line";
    }

    static inline VirtualDesktop* desktop_ = nullptr;
    static inline Clock::time_point started_;
    static inline bool firstRunPassed_ = false;
};

TEST_F(ManagerE2eTest, FirstRunInstallsEverything) {
    auto packages = catalogue("redirects=1", "1.0.0", "", "rate=1000000");
    auto service = startService(packages, "catalogue-1");
    auto manager = startManager(home(), "run-1");
    auto window = mainWindow(true, manager);
    screenshot("1-start");

    manager.connect(window, kKey);
    ASSERT_TRUE(manager.rowsShown(window, 4, 20s)) << "rows did not appear after Connect";
    screenshot("1-connected");

    manager.click(window, kStartInstallSpot);
    // The AU package downloads at about 1 MB/s; look at the window meanwhile.
    ASSERT_TRUE(waitFor(
        20s,
        [&] { return readOrEmpty(manager.logPath()).find("Downloading [1KORVAU]") != std::string::npos; }))
        << "the install did not start: " << manager.recordAndLog();
    std::this_thread::sleep_for(800ms);
    screenshot("1-installing");

    std::vector<std::string> entries;
    for (const auto& p : packages)
        entries.push_back(p.service.id + "=" + p.service.version);
    ASSERT_TRUE(manager.recordHolds(entries, 60s)) << manager.recordAndLog();
    // Every row turns green "Completed", no row red, no errors box.
    bool completed = waitFor(10s, [&] {
        auto shot = desktop_->capture();
        for (int i = 0; i < 4; ++i)
            if (shot.count(0x008000, statusArea(window, i)) == 0)
                return false;
        return true;
    });
    screenshot("1-done");
    EXPECT_TRUE(completed) << "not every row shows Completed";
    EXPECT_EQ(desktop_->capture().count(0xEE0000, {window.frame.x, window.frame.y + kListArea.y, 593, 323}),
              0);
    EXPECT_FALSE(manager.dialog().has_value()) << "a message box is open after a clean run";

    for (const auto& p : packages)
        for (const auto& [installed, entry] : p.installs) {
            std::string expected;
            for (const auto& f : p.service.files)
                if (f.relativePath == entry)
                    expected = f.contents;
            EXPECT_EQ(readOrEmpty(home() + "/" + installed), expected) << installed;
        }
    struct stat st {};
    ASSERT_EQ(stat((home() + "/" + packages[1].installs[0].first).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    for (const auto& p : packages)
        EXPECT_TRUE(fileExists(manager.stagingPath() + "/" + p.service.id + ".qxp3")) << p.service.id;

    auto log = readOrEmpty(manager.logPath());
    for (const auto& p : packages) {
        const auto& id = p.service.id;
        EXPECT_NE(log.find("Downloading [" + id + "]"), std::string::npos) << id;
        EXPECT_NE(log.find("Saving to [" + manager.stagingPath() + "/" + id + ".qxp3]"), std::string::npos)
            << id;
        if (id.rfind("00", 0) != 0) {
            EXPECT_NE(log.find("Verifying " + id), std::string::npos) << id;
        }
    }
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

    exitManager(window, manager);
    firstRunPassed_ = !HasFailure();
}

TEST_F(ManagerE2eTest, SecondRunFindsEverythingUpToDate) {
    auto packages = catalogue("", "1.0.0", "", "");
    auto service = startService(packages, "catalogue-2");
    auto manager = startManager(home(), "run-2");
    // Before the window shows: the manager writes the record only when it installs.
    auto record = readOrEmpty(manager.recordPath());
    auto window = mainWindow(false, manager);

    manager.connect(window, kKey);
    ASSERT_TRUE(manager.rowsShown(window, 4, 20s));
    screenshot("2-connected");
    // Up-to-date rows have grey titles: nothing darker than the grey.
    auto shot = desktop_->capture();
    for (int i = 0; i < 4; ++i) {
        EXPECT_GT(shot.count(0x767676, titleArea(window, i)), 0) << "row " << i;
        EXPECT_EQ(shot.countDarkGrey(0x70, titleArea(window, i)), 0) << "row " << i << " has a black title";
    }

    const ino_t recordFile = inodeOf(manager.recordPath());
    manager.click(window, kStartInstallSpot);
    // The run's last act is writing the record back: a new file in its place.
    EXPECT_TRUE(waitFor(20s, [&] { return inodeOf(manager.recordPath()) != recordFile; }))
        << "the install run did not end";
    screenshot("2-after-install");
    auto log = readOrEmpty(manager.logPath());
    for (const auto& p : packages) {
        EXPECT_EQ(log.find("Verifying " + p.service.id), std::string::npos) << log;
        EXPECT_EQ(log.find("Downloading [" + p.service.id), std::string::npos) << log;
    }
    EXPECT_EQ(readOrEmpty(manager.recordPath()), record);
    exitManager(window, manager);
}

TEST_F(ManagerE2eTest, UnavailablePackageFailsWithTheErrorsMessage) {
    auto packages = catalogue("", "1.1.0", "head=404", "");
    auto service = startService(packages, "catalogue-3");
    auto manager = startManager(home(), "run-3");
    auto window = mainWindow(false, manager);

    manager.connect(window, kKey);
    ASSERT_TRUE(manager.rowsShown(window, 4, 20s));
    auto shot = desktop_->capture();
    EXPECT_GT(shot.countDarkGrey(0x40, titleArea(window, 2)), 0) << "the update's title is not black";

    manager.click(window, kStartInstallSpot);
    ASSERT_TRUE(waitFor(20s, [&] { return manager.dialog().has_value(); })) << "no errors message";
    screenshot("3-errors-box");
    auto log = readOrEmpty(manager.logPath());
    EXPECT_NE(log.find("File unavailable [2KORVST] Code:0"), std::string::npos) << log;
    manager.answerDialog();
    bool failedShown =
        waitFor(5s, [&] { return desktop_->capture().count(0xEE0000, statusArea(window, 2)) > 0; });
    screenshot("3-failed-row");
    EXPECT_TRUE(failedShown) << "row 2 does not show Failed! in red";
    EXPECT_NE(readOrEmpty(manager.recordPath()).find("2KORVST=1.0.0"), std::string::npos);
    exitManager(window, manager);
}

TEST_F(ManagerE2eTest, ExitDuringAnInstallEndsCleanly) {
    // One case for each state the download can be in when Exit is pressed: data arriving, or a
    // connection that is open but quiet.
    struct Case {
        const char* name;
        const char* auFaults;
        const char* silentAfter; // the service's line when its silence begins
    };
    // A download that moves, and one whose service fell silent after 300000
    // bytes: either way the process ends within a few seconds of the answer.
    for (const Case& c : {Case{"moving", "rate=200000", nullptr},
                          Case{"silent", "stall=300000", "silent after 300000 bytes\n"}}) {
        SCOPED_TRACE(c.name);
        auto packages = catalogue("", "1.0.0", "", c.auFaults);
        auto service = startService(packages, std::string("catalogue-4-") + c.name);
        // A new home for each case means a true first run: the notice appears and the AU package
        // has to be downloaded.
        std::string otherHome = tmp().sub(std::string("home-exit-") + c.name);
        auto manager = startManager(otherHome, std::string("run-4-") + c.name);
        auto window = mainWindow(true, manager);
        manager.connect(window, kKey);
        ASSERT_TRUE(manager.rowsShown(window, 4, 20s));
        manager.click(window, kStartInstallSpot);
        const std::string log = manager.logPath();
        // Exit must come during this download; earlier there might be no partial file to resume
        // from.
        ASSERT_TRUE(waitFor(
            20s, [&] { return readOrEmpty(log).find("Downloading [1KORVAU]") != std::string::npos; }));
        if (c.silentAfter != nullptr) {
            // The service's own log tells when the silence begins, so Exit is pressed while no
            // more data is coming.
            ASSERT_TRUE(waitFor(20s, [&] { return service->log().find(c.silentAfter) != std::string::npos; }))
                << "the service did not fall silent";
        }

        // pressExit() would wait for the program to end, but here a question comes first and has
        // to be answered.
        manager.click(window, kExitSpot);
        ASSERT_TRUE(waitFor(5s, [&] { return manager.dialog().has_value(); }))
            << "no question while the run is active";
        screenshot(std::string("4-exit-question-") + c.name);
        manager.answerDialog("alt+y");
        // The limit is what this test is about: a manager that waited for the silent service would
        // run past it.
        auto status = manager.process().waitExit(5s);
        ASSERT_TRUE(status.has_value()) << "the manager hangs after Exit during an install";
        EXPECT_EQ(*status, 0) << manager.output();
        auto text = readOrEmpty(log);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "log ends in half a line";

        // What arrived is kept, and the next run continues from there.
        const std::string partial = manager.stagingPath() + "/1KORVAU.qxp3.partial";
        // The .info file must be kept beside the partial download for the next run.
        ASSERT_TRUE(fileExists(partial + ".info")) << text;
        // Measured after the process has ended, so the size is final, and the next run must name
        // exactly this number.
        const std::string kept = std::to_string(readOrEmpty(partial).size());
        // The first driver is still in scope, but its process has a status, so its destructor has
        // nothing to stop.
        auto next = startManager(otherHome, std::string("run-4-next-") + c.name);
        auto nextWindow = mainWindow(false, next);
        next.connect(nextWindow, kKey);
        ASSERT_TRUE(next.rowsShown(nextWindow, 4, 20s));
        next.click(nextWindow, kStartInstallSpot);
        EXPECT_TRUE(waitFor(20s, [&] {
            // The line break closes the number: with 300000 bytes kept, a line ending in 3000001
            // would not match.
            return readOrEmpty(log).find("Resuming [1KORVAU] at " + kept + "\n") != std::string::npos;
        })) << readOrEmpty(log);
        // The resumed run is not followed to its end; it is left through the same question, and
        // only its ending within ten seconds is checked.
        next.click(nextWindow, kExitSpot);
        ASSERT_TRUE(waitFor(5s, [&] { return next.dialog().has_value(); }));
        next.answerDialog("alt+y");
        EXPECT_TRUE(next.process().waitExit(10s).has_value()) << "the next run hangs after Exit";
    }
}

} // namespace
} // namespace km::test
