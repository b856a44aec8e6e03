/*
 * Records each batch in calls_ before it looks at refuse, so refused batches count too; the others
 * run with this process's own rights.
 */
#include "platform/privileged_runner_double.h"

#include "platform/process_runner.h"

namespace km::platform {

bool PrivilegedRunnerDouble::runAsAdmin(const std::vector<CommandLine>& commands) {
    calls_.push_back(commands);
    if (refuse) {
        return false;
    }
    for (const CommandLine& command : commands) {
        if (!runProgram(command)) {
            return false;
        }
    }
    return true;
}

} // namespace km::platform
