// A stand-in for the privileged runner in tests: runs the commands with the
// caller's own rights (or refuses, like a cancelled prompt) and records them.
#pragma once

#include "platform/privileged_runner.h"

#include <string>
#include <vector>

namespace km::platform {

class PrivilegedRunnerDouble : public PrivilegedRunner {
public:
    // Refuse everything without running anything, as when the user cancels
    // the administrator prompt.
    bool refuse = false;

    bool runAsAdmin(const std::vector<CommandLine>& commands) override;
    bool runAsAdminCapturing(const std::vector<CommandLine>& commands, std::string& errorOutput) override;

    // Every call's commands, in call order, also the refused ones.
    const std::vector<std::vector<CommandLine>>& calls() const { return calls_; }

private:
    bool run(const std::vector<CommandLine>& commands, std::string* errorOutput);

    std::vector<std::vector<CommandLine>> calls_;
};

} // namespace km::platform
