// The command line as the tests run it: the program's own entry with the
// download service, the key store and the system folders moved where a test
// puts them (environment variables below). Everything else is the real thing.
#include "cli/run_cli.h"
#include "local/file_io.h"
#include "tests/support/privileged_runner_double.h"

#include <cstdlib>
#include <memory>
#include <string>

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

} // namespace

int main(int argc, char** argv) {
    km::ManagerServices services = km::ManagerServices::forThisSystem();
    if (const char* base = variable("KM_TEST_SERVER_BASE"))
        services.endpoints.serverBase = base;
    if (const char* store = variable("KM_TEST_KEY_STORE"))
        services.credentials = std::make_shared<FileKeyStore>(store);
    if (const char* system = variable("KM_TEST_SYSTEM_FOLDERS")) {
        services.folders.applications = std::string(system) + "/Applications";
        services.folders.aaxSystem = std::string(system) + "/AAX";
        services.privileged = std::make_shared<km::platform::PrivilegedRunnerDouble>();
    }
    return km::cli::runCli(argc, argv, std::move(services));
}
