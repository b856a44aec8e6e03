// The command line run as a child process, as a user or a script runs it:
// its own environment, standard output to a file or to a terminal (a pty),
// standard error to a file.
#pragma once

#include "testkit/child_process.h"

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace km::test {

class CliProcess {
public:
    // `environment` changes the test's own environment (an empty value
    // removes a variable). With `terminal`, standard output is a pty; with
    // `terminalInput` too, standard input is the same pty and type() answers.
    CliProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
               const std::string& outputFolder, bool terminal = false, bool terminalInput = false);
    ~CliProcess(); // SIGKILL when still running
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t pid() const { return child_.pid(); }
    // Exit status, or 128 + signal; nothing when it did not end within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) { return child_.waitExit(timeout); }
    // True once the process has stopped itself (SIGSTOP) within `timeout`;
    // signal() then kills it, or interrupts it and lets it go on.
    bool waitForStop(std::chrono::milliseconds timeout) { return child_.waitForStop(timeout); }
    void signal(int number) const { child_.signal(number); }
    void resume() const;
    // Keys typed at the terminal (constructed with `terminalInput`).
    void type(const std::string& keys) { child_.typeIntoTerminal(keys); }
    // True while the process has a handler of its own for signal `number`.
    bool catches(int number) const;
    std::string out() const;
    std::string err() const;
    // The process's argument vector as the system shows it to every user.
    std::string commandLine() const;

private:
    // Where this run's output goes: a name of its own in the folder.
    struct OutputFiles {
        explicit OutputFiles(const std::string& folder);
        std::string out;
        std::string err;
    };

    OutputFiles files_;
    ChildProcess child_;
};

} // namespace km::test
