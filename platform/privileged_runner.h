// Runs commands with administrator rights. Each command is an argument vector,
// never a shell line. Commands run in order; the first failure stops the rest.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace km::platform {

using CommandLine = std::vector<std::string>;

class PrivilegedRunner {
public:
    virtual ~PrivilegedRunner() = default;
    // True when every command ran and exited with status 0.
    virtual bool runAsAdmin(const std::vector<CommandLine>& commands) = 0;
    // The same, with what the commands write on standard error appended to
    // `errorOutput` instead of reaching this program's own. A runner that
    // cannot take it apart leaves `errorOutput` alone.
    virtual bool runAsAdminCapturing(const std::vector<CommandLine>& commands, std::string& errorOutput) {
        (void)errorOutput;
        return runAsAdmin(commands);
    }
};

// The back end of this system (Linux: directly when already root, else pkexec).
std::unique_ptr<PrivilegedRunner> makePrivilegedRunner();

} // namespace km::platform
