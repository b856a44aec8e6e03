// Programs the end-to-end test starts: a child with its own environment and
// output file, stopped on destruction; and short commands run to their end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace km::test {

// The current environment with `changes` applied (an empty value removes a variable).
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes);

class ChildProcess {
public:
    // Standard output and error go to `outputFile` (or /dev/null when empty).
    // Descriptors opened without close-on-exec are inherited.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& outputFile);
    ~ChildProcess(); // SIGTERM, then SIGKILL after two seconds
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The exit status (or 128 + signal) once the child has ended within `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    void stop();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct CommandResult {
    int status = -1;
    std::string output; // standard output
};

// Runs `argv` to its end (at most `timeout`, then it is killed).
CommandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace km::test
