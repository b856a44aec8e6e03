// The session both front ends drive: its steps and the front end's parts in
// one order, the instance lock over the session's life, and a service thread
// that ends with the session even while a request hangs.
#include "session/manager_session.h"

#include "local/activity_log.h"
#include "local/file_io.h"
#include "local/instance_lock.h"
#include "local/text_codec.h"
#include "testkit/closed_port.h"
#include "testkit/reference_service.h"
#include "transfer/service_thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace km {
namespace {

using namespace std::chrono_literals;
using test::SilentPort;

// Always has a key, so the start-up takes the path that hands a remembered key to the view.
class OneKeyStore final : public platform::CredentialStore {
public:
    std::optional<std::string> load(std::chrono::milliseconds) override { return std::string("KEY-7"); }
    bool store(const std::string&) override { return true; }
    bool remove() override { return true; }
};

// For tests that look at the lock or the thread and not at what the view is told. The calls it
// does not override keep the base class's behaviour.
class NullView final : public StartupView {
public:
    void putRememberedKey(const std::string&) override {}
    void reportBq6Failure(const std::string&) override {}
};

// Refuses each request for administrator rights, so no test runs a command with them.
class NoRights final : public platform::PrivilegedRunner {
public:
    bool runAsAdmin(const std::vector<platform::CommandLine>&) override { return false; }
};

std::string dataFolderOf(const std::string& home) {
    return home + "/Music/Korvane3";
}

// Creating the Installer folder in advance is what makes a start count as a later run; without it
// the session reports a first run.
void makeDataFolder(const std::string& home) {
    makeDirs(dataFolderOf(home) + "/Installer");
}

// Creates the parent folders first. The relative path may itself name a folder the session
// expects, which is how a test puts a file in its way.
void writeHomeFile(const std::string& home, const std::string& relative, const std::string& bytes) {
    const std::string path = home + "/" + relative;
    makeDirs(path.substr(0, path.rfind('/')));
    writeFileAtomic(path, bytes);
}

class ManagerSessionTest : public ::testing::Test {
protected:
    // Points all folders into a temporary home and the server at a closed port, so that a start
    // needs no network and does not touch the user's files. Tests may still change services_
    // before they build a session.
    ManagerSessionTest() {
        services_.folders = Folders::forHome(tmp_.sub("home"), tmp_.sub("home/Documents"));
        services_.folders.aaxSystem = tmp_.sub("aax");
        services_.endpoints = Endpoints::fromSettings();
        // Every start-up fetch is refused at once: its "ERROR: " text is the answer.
        services_.endpoints.serverBase = refused_.url("/");
        services_.privileged = std::make_shared<NoRights>();
        makeDirs(home());
    }
    // A start-up that failed after opening the log leaves it open.
    void TearDown() override {
        if (programLog().isOpen())
            programLog().close();
    }

    std::string home() const { return tmp_.sub("home"); }
    std::string dataFolder() const { return dataFolderOf(home()); }
    // Reads the file afresh on each call, so it can be used while the session is still writing to
    // it.
    std::vector<std::string> logLines() const {
        return splitLines(readWholeFile(dataFolder() + "/Installer/log.txt"));
    }

    // Tries to take the lock itself and gives it back at once when the probe goes out of scope.
    // Only the exception for another instance means taken; any other error leaves the function and
    // fails the test.
    bool lockIsFree() const {
        try {
            InstanceLock probe(dataFolder(), home());
            return true;
        } catch (const AnotherInstanceRunning&) {
            return false;
        }
    }

    test::TempDir tmp_;
    test::ClosedPort refused_;
    ManagerServices services_;
};

// Puts each call of the session after the log lines written before it.
class MergingView final : public StartupView {
public:
    // Keeps the caller's vector by reference, so that one must outlive the view.
    MergingView(std::function<std::vector<std::string>()> logLines, std::vector<std::string>& steps)
        : logLines_(std::move(logLines)), steps_(steps) {}

    void putRememberedKey(const std::string& key) override { record("<key " + key + ">"); }
    void keepListScrollBars() override { record("<scroll bars>"); }
    void reportBq6Failure(const std::string& message) override {
        // Cuts the message before " [", where the changing part starts. Without that mark, find
        // returns npos and the whole message is kept.
        record("<" + message.substr(0, message.find(" [")) + ">");
    }
    void showFirstRun(bool firstRun) override { record(firstRun ? "<first run>" : "<not first run>"); }
    void reportLibraryRecovery(const std::string& message) override {
        record("<" + withoutPaths(message) + ">");
    }

    // The log lines not yet taken; the content folder's line without its path.
    void takeLogLines() {
        const std::vector<std::string> lines = logLines_();
        // Starts after the lines already handed over, so each log line enters the steps once.
        for (std::size_t i = taken_; i < lines.size(); ++i)
            steps_.push_back(lines[i].starts_with("ASPATH=") ? "ASPATH=" : withoutPaths(lines[i]));
        taken_ = lines.size();
    }

private:
    // A library move's recovery line up to its folders.
    static std::string withoutPaths(const std::string& line) {
        // The text after the first colon names temporary folders that differ from run to run, so
        // it cannot be compared.
        return line.starts_with("An interrupted move") ? line.substr(0, line.find(':')) : line;
    }

    void record(const std::string& call) {
        // Must come before the push. Lines logged ahead of this call would otherwise land behind
        // it and the merged order would be wrong.
        takeLogLines();
        steps_.push_back(call);
    }

    std::function<std::vector<std::string>()> logLines_;
    std::vector<std::string>& steps_;
    // How many log lines are already in steps_. This relies on the log only growing during a
    // session.
    std::size_t taken_ = 0;
};

struct OrderCase {
    const char* label;
    std::function<void(const std::string& home)> arrange; // in the home folder
    // Whether the session gets a credential store; without one no key call is expected.
    bool keyStore;
    std::vector<std::string> expected;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.label;
}

// Takes the parameter through WithParamInterface because the fixture base is already a test class.
class StartupOrder : public ManagerSessionTest, public ::testing::WithParamInterface<OrderCase> {};

// Merges the log and the view's calls into one list, so a step that moves across a view call fails
// even if the log alone looks right.
TEST_P(StartupOrder, FrontEndPartsComeBetweenTheLogLinesOfTheirSteps) {
    const OrderCase& c = GetParam();
    // Has to run before the session starts, as the start-up looks at what is already in the home
    // folder.
    c.arrange(home());
    if (c.keyStore)
        services_.credentials = std::make_shared<OneKeyStore>();
    std::vector<std::string> steps;
    MergingView view([this] { return logLines(); }, steps);
    {
        ManagerSession session(services_);
        session.startLocal(view);
        const ServiceAnswers answers = session.startService(view);
        // Collects what was logged after the last view call; without it the closing
        // "Initialization Complete." would be missing.
        view.takeLogLines();
        // The refused port makes both answers failures, yet the start still runs to its end.
        EXPECT_TRUE(answers.curVersion.text().starts_with("ERROR: ")) << answers.curVersion.text();
        EXPECT_TRUE(answers.serverStatus.text().starts_with("ERROR: ")) << answers.serverStatus.text();
        session.closeLog();
    }
    EXPECT_EQ(steps, c.expected);
}

// The lines each case begins with. The remembered key, if there is one, is put right after them.
const std::vector<std::string> kLocalHead{"[QUENDAL-KM 1.1.7]", "Verifying directories.",
                                          "Checking history."};

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The cases differ from the plain sequence in one place each: the key after the history check, the
// first-run flag, the BQ6 failure inside its own step, and the recovery at the system link. The
// recovery is logged first and then reported to the view, so its text appears twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupOrder,
    ::testing::Values(
        OrderCase{
            "LaterRunWithAKeyStore", makeDataFolder, true,
            joined({kLocalHead,
                    {"<key KEY-7>", "Collecting system data.", "<scroll bars>", "BQ6 File Initialization.",
                     "Checking system link.", "ASPATH=", "Starting service thread.", "Checking version.",
                     "Checking server status.", "<not first run>", "Initialization Complete."}})},
        // Without a store there is no key to put.
        OrderCase{
            "FirstRunWithoutAStore", [](const std::string&) {}, false,
            joined({kLocalHead,
                    {"Collecting system data.", "<scroll bars>", "BQ6 File Initialization.",
                     "Checking system link.", "ASPATH=", "Starting service thread.", "Checking version.",
                     "Checking server status.", "<first run>", "Initialization Complete."}})},
        // Reported in its step; the start goes on.
        OrderCase{"Bq6FileCannotBeWritten",
                  [](const std::string& home) {
                      // Done here as well so that the case counts as a later run.
                      makeDataFolder(home);
                      // A folder in the file's place cannot be opened for writing.
                      makeDirs(dataFolderOf(home) + "/bq6.mmf");
                  },
                  false,
                  joined({kLocalHead,
                          {"Collecting system data.", "<scroll bars>", "BQ6 File Initialization.",
                           "<Cannot init BQ6 file>", "Checking system link.",
                           "ASPATH=", "Starting service thread.", "Checking version.",
                           "Checking server status.", "<not first run>", "Initialization Complete."}})},
        // A move of the library that a crash cut short, found at the system link's step.
        OrderCase{"InterruptedLibraryMove",
                  [](const std::string& home) {
                      makeDataFolder(home);
                      // The first folder named in the move's record exists and the second,
                      // Elsewhere, does not. The start is expected to undo such a move.
                      makeDirs(home + "/Library/Application Support/Korvane3");
                      writeHomeFile(home, "Music/Korvane3/library-move.txt",
                                    "copy\n" + home + "/Library/Application Support/Korvane3\n" + home +
                                        "/Elsewhere\nnew\n0123abcd\n");
                  },
                  false,
                  joined({kLocalHead,
                          {"Collecting system data.", "<scroll bars>", "BQ6 File Initialization.",
                           "Checking system link.", "An interrupted move of the sound library was undone",
                           "<An interrupted move of the sound library was undone>",
                           "ASPATH=", "Starting service thread.", "Checking version.",
                           "Checking server status.", "<not first run>", "Initialization Complete."}})}));

// The lock is taken in startLocal, not in the constructor, so a second session can be built and is
// refused only when it starts.
TEST_F(ManagerSessionTest, HoldsTheLockForItsLifeAndRefusesASecondSessionBeforeTheLog) {
    makeDataFolder(home());
    NullView view;
    // Held by pointer so that the test can end this session while the second one still exists.
    auto first = std::make_unique<ManagerSession>(services_);
    first->startLocal(view);
    EXPECT_FALSE(lockIsFree());
    const std::vector<std::string> firstLog = logLines();

    ManagerServices secondServices = services_;
    ManagerSession second(secondServices);
    EXPECT_THROW(second.startLocal(view), AnotherInstanceRunning);
    // The refused session must not write to the running one's log, so the refusal has to come
    // before the log is opened.
    EXPECT_EQ(logLines(), firstLog);

    first->closeLog();
    EXPECT_FALSE(lockIsFree()) << "closing the log released the lock";
    first.reset();
    // The refused session is still alive here, which shows that it kept no hold on the lock.
    EXPECT_TRUE(lockIsFree());
}

struct FailedStartCase {
    const char* label;
    std::function<void(const std::string& home)> arrange; // in the home folder
    // Only the beginning is compared, since the rest may hold a path.
    const char* error;                                    // how the error's text begins
    bool lockKept;                                        // by the session after the failure, until its end
};

void PrintTo(const FailedStartCase& c, std::ostream* os) {
    *os << c.label;
}

class FailedStart : public ManagerSessionTest, public ::testing::WithParamInterface<FailedStartCase> {};

// Checks the lock twice, once with the failed session still alive and once after its end. Whatever
// lockKept says, nothing may remain locked afterwards.
TEST_P(FailedStart, LockIsKeptOnlyOnceTheLogAndStagingFolderAreInPlace) {
    const FailedStartCase& c = GetParam();
    c.arrange(home());
    NullView view;
    {
        ManagerSession session(services_);
        try {
            session.startLocal(view);
            // Does not leave the test, so the lock is still checked after an unexpected success.
            ADD_FAILURE() << "the start-up went through";
        } catch (const std::exception& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.error)) << error.what();
        }
        EXPECT_EQ(lockIsFree(), !c.lockKept);
    }
    EXPECT_TRUE(lockIsFree());
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedStart,
                         ::testing::Values(
                             // No installer folder, no log: the first log line fails.
                             FailedStartCase{"LogCannotBeOpened",
                                             [](const std::string& home) {
                                                 // A plain file takes the place of the Installer
                                                 // folder, so the log has nowhere to be created and
                                                 // the start fails at its first line.
                                                 writeHomeFile(home, "Music/Korvane3/Installer",
                                                               "not a folder");
                                             },
                                             "Activity log not open for output [", false},
                             FailedStartCase{"SystemLinkFileIsEmpty",
                                             [](const std::string& home) {
                                                 makeDataFolder(home);
                                                 // The data folder is in order, so the log opens and
                                                 // the failure comes later, when the empty link file
                                                 // is read. By then the lock stays with the session.
                                                 writeHomeFile(home, "Music/Korvane3/sllink.txt", "");
                                             },
                                             "Error initializing installer.", true}));

// The request is under way and its peer never answers: the session's end
// still stops the thread, well within its bounded wait.
TEST_F(ManagerSessionTest, EndStopsTheServiceThreadWhileARequestHangs) {
    makeDataFolder(home());
    NullView view;
    SilentPort peer;
    // Declared outside the block and given shared ownership below, so the thread object can still
    // be examined once the session is gone.
    std::shared_ptr<TqdDLThread> thread;
    {
        ManagerSession session(services_);
        session.startLocal(view);
        session.startService(view);
        ASSERT_NE(session.thread(), nullptr);
        thread = session.thread()->shared_from_this();
        // Handed over without waiting, as the window's thread would not return.
        thread->dldURL.set(peer.url("/status.txt"));
        // Set after the URL, because the command is what makes the thread act and it needs the
        // address by then.
        thread->dldCommand = kCommandTextFetch;
        // Waits until the request has really reached the peer. Ending the session earlier might
        // stop an idle thread and prove nothing.
        ASSERT_TRUE(peer.awaitClient(10s));
        session.closeLog();
    }
    // A wait of zero only asks whether the thread has ended, so the session's own end must have
    // seen to it.
    EXPECT_TRUE(thread->waitForEnd(0ms)) << "the thread outlived the session";
    // The command is back to 0 and the abandoned request left an error text, so a caller looking
    // at either does not find a request that is still pending.
    EXPECT_EQ(thread->dldCommand.load(), 0);
    EXPECT_TRUE(thread->dldResult.get().starts_with("ERROR: ")) << thread->dldResult.get();
}

} // namespace
} // namespace km
