// The command line as the tests run it: the program's own entry with the
// download service, the pinned release keys, the key store and the system folders moved where a test
// puts them (environment variables below), a library move that can stop
// itself at a known point, a download into a folder that stops itself at a
// known point, a shorter stall time (KM_TEST_STALL_MS, in milliseconds), and
// a privileged step that can be made to fail (KM_TEST_PRIVILEGED_REFUSES).
// Everything else is the real thing.
#include "cli/folder_commands.h"
#include "cli/library_command.h"
#include "cli/run_cli.h"
#include "local/file_io.h"
#include "testkit/die_at_call.h"
#include "testkit/privileged_runner_double.h"
#include "transfer/http_client.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

namespace {

// The remembered key in a file, so that a test can read and seed it.
class FileKeyStore : public km::platform::CredentialStore {
public:
    explicit FileKeyStore(std::string path) : path_(std::move(path)) {}
    std::optional<std::string> load(std::chrono::milliseconds) override {
        if (!km::fileExists(path_))
            return std::nullopt;
        return km::readWholeFile(path_);
    }
    bool store(const std::string& key) override {
        km::writeFileAtomic(path_, key);
        return true;
    }
    bool remove() override { return ::unlink(path_.c_str()) == 0 || !km::pathExists(path_); }

private:
    std::string path_;
};

const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// KM_TEST_STOP_MOVE names where a library move stops itself (SIGSTOP), for
// the test to kill, interrupt or change the copy and let it go on: "copying"
// (after the first copied piece), "checking" (every file copied, before the
// content check), "committed" (sllink.txt names the destination), "busy"
// (below), or inside a write: "sync-after-journal" (the copy's marker) and
// "rename-after-copy" (sllink.txt), where it stays stopped. Several points,
// separated by ",", stop it at each.
void stopMovesAt(const std::string& points) {
    const auto at = [&](const char* point) {
        return ("," + points + ",").find("," + std::string(point) + ",") != std::string::npos;
    };
    auto stop = [] { ::raise(SIGSTOP); };
    km::MoveHooks hooks;
    if (at("copying"))
        hooks.copy.progress = [stop, stopped = false](const km::CopyProgress&) mutable {
            if (!std::exchange(stopped, true))
                stop();
        };
    if (at("checking"))
        hooks.checkCopy = [stop](const km::MovePlan&) { stop(); };
    // Stopped once the journal is written, then busy for half a minute
    // without hearing Ctrl+C, as on a disk that hangs.
    hooks.stage = [stop, busy = at("busy"), committed = at("committed"), sync = at("sync-after-journal"),
                   rename = at("rename-after-copy")](km::MoveStage stage) {
        if (stage == km::MoveStage::journalWritten && busy) {
            stop();
            std::this_thread::sleep_for(std::chrono::seconds(30));
        }
        if (stage == km::MoveStage::journalWritten && sync)
            km::test::signalAtNextCall(km::test::syncCalls(), SIGSTOP);
        if (stage == km::MoveStage::copied && rename)
            km::test::signalAtNextCall(km::test::renameCalls(), SIGSTOP);
        if (stage == km::MoveStage::committed && committed)
            stop();
    };
    km::cli::observeLibraryMoves(std::move(hooks));
}

// KM_TEST_STOP_DOWNLOAD ("placing:ID", "placed:ID" or "listed:ID") names
// where `download` stops itself (SIGSTOP) while it puts package ID's archive
// into the folder, for the test to kill it there.
void stopDownloadsAt(const std::string& point) {
    const std::size_t colon = point.find(':');
    const std::string stage = point.substr(0, colon);
    const std::string id = colon == std::string::npos ? std::string() : point.substr(colon + 1);
    const km::cli::FolderStage at = stage == "placing"  ? km::cli::FolderStage::Placing
                                    : stage == "placed" ? km::cli::FolderStage::Placed
                                                        : km::cli::FolderStage::Listed;
    km::cli::observeFolderDownloads([at, id](km::cli::FolderStage now, const std::string& placed) {
        if (now == at && placed == id)
            ::raise(SIGSTOP);
    });
}

} // namespace

int main(int argc, char** argv) {
    km::ManagerServices services = km::ManagerServices::forThisSystem();
    if (const char* base = variable("KM_TEST_SERVER_BASE"))
        services.endpoints.serverBase = base;
    if (const char* keys = variable("KM_TEST_RELEASE_KEYS"))
        services.endpoints.releaseKeys = keys;
    if (const char* store = variable("KM_TEST_KEY_STORE"))
        services.credentials = std::make_shared<FileKeyStore>(store);
    if (const char* system = variable("KM_TEST_SYSTEM_FOLDERS")) {
        services.folders.applications = std::string(system) + "/Applications";
        services.folders.aaxSystem = std::string(system) + "/AAX";
        auto privileged = std::make_shared<km::platform::PrivilegedRunnerDouble>();
        // KM_TEST_PRIVILEGED_REFUSES: every privileged step fails, as when the prompt is cancelled.
        privileged->refuse = variable("KM_TEST_PRIVILEGED_REFUSES") != nullptr;
        services.privileged = std::move(privileged);
    }
    // How long a silent transfer lasts, so that a test of one does not wait
    // the program's half minute.
    if (const char* stall = variable("KM_TEST_STALL_MS"))
        km::HttpClient::setStallTimeForTests(std::chrono::milliseconds(std::atol(stall)));
    if (const char* point = variable("KM_TEST_STOP_MOVE"))
        stopMovesAt(point);
    if (const char* point = variable("KM_TEST_STOP_DOWNLOAD"))
        stopDownloadsAt(point);
    return km::cli::runCli(argc, argv, std::move(services));
}
