/*
 * Both public calls share one private method, which records the commands, then refuses or runs
 * them in order and stops at the first that fails.
 */
#include "testkit/privileged_runner_double.h"

#include "platform/process_runner.h"

namespace km::platform {

bool PrivilegedRunnerDouble::runAsAdmin(const std::vector<CommandLine>& commands) {
    return run(commands, nullptr);
}

bool PrivilegedRunnerDouble::runAsAdminCapturing(const std::vector<CommandLine>& commands,
                                                 std::string& errorOutput) {
    return run(commands, &errorOutput);
}

bool PrivilegedRunnerDouble::run(const std::vector<CommandLine>& commands, std::string* errorOutput) {
    calls_.push_back(commands);
    if (refuse) {
        return false;
    }
    for (const CommandLine& command : commands) {
        if (!runProgram(command, errorOutput)) {
            return false;
        }
    }
    // An empty list also gets here and counts as success, unless refuse is set.
    return true;
}

} // namespace km::platform
