// Linux back end: every command runs as its own process, never through a
// shell. A process that is already root runs them directly; otherwise each
// goes through pkexec, which asks the desktop's authentication agent.
#include "platform/privileged_runner.h"
#include "platform/process_runner.h"

#include <unistd.h>

namespace km::platform {
namespace {

class LinuxPrivilegedRunner : public PrivilegedRunner {
public:
    bool runAsAdmin(const std::vector<CommandLine>& commands) override { return run(commands, nullptr); }
    bool runAsAdminCapturing(const std::vector<CommandLine>& commands, std::string& errorOutput) override {
        return run(commands, &errorOutput);
    }

private:
    static bool run(const std::vector<CommandLine>& commands, std::string* errorOutput) {
        const bool isRoot = geteuid() == 0;
        for (const CommandLine& command : commands) {
            if (command.empty()) {
                return false;
            }
            if (isRoot) {
                if (!runProgram(command, errorOutput)) {
                    return false;
                }
                continue;
            }
            // pkexec fails (126/127) when there is no agent or the user
            // refuses; that counts as any other failure.
            CommandLine elevated;
            elevated.reserve(command.size() + 2);
            elevated.push_back("pkexec");
            elevated.push_back("--disable-internal-agent");
            elevated.insert(elevated.end(), command.begin(), command.end());
            if (!runProgram(elevated, errorOutput)) {
                return false;
            }
        }
        return true;
    }
};

} // namespace

std::unique_ptr<PrivilegedRunner> makePrivilegedRunner() {
    return std::make_unique<LinuxPrivilegedRunner>();
}

} // namespace km::platform
