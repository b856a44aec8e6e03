// A program that a test runs as its own child: its environment, where its
// standard output and error go (files, a pty, or a pipe the test reads), and
// every wait for it bounded. Descriptors opened without close-on-exec are
// inherited; standard input is /dev/null.
#pragma once

#include "local/unique_fd.h"

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace km::test {

// The current environment with `changes` applied (an empty value removes a
// variable), in the form a child is given it.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes);

struct ChildOptions {
    // The whole environment; nullopt: the test's own.
    std::optional<std::vector<std::string>> environment;
    // Standard output: a file created afresh, or appended to with
    // `appendOutput`; /dev/null when empty.
    std::string outputFile;
    bool appendOutput = false;
    // Standard error: a file of its own; when empty, with standard output
    // (the test's own with captureOutput).
    std::string errorFile;
    // Standard output is a pty, drained all along into `outputFile`.
    bool terminal = false;
    // With `terminal`: standard input is the pty too, so that the child can
    // ask and typeIntoTerminal() answers (otherwise it reads /dev/null).
    bool terminalInput = false;
    // Standard output is a pipe that readOutput() drains.
    bool captureOutput = false;
    // A process group of its own.
    bool ownProcessGroup = false;
    // SIGTERM when the test's process ends first.
    bool endWithParent = false;
};

class ChildProcess {
public:
    // Starts argv[0], looked up in PATH when it holds no "/". Throws
    // FileError or std::runtime_error.
    ChildProcess(const std::vector<std::string>& argv, ChildOptions options);
    // Standard output and error go to `outputFile` (appended; /dev/null when empty).
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& outputFile);
    ~ChildProcess(); // stop(2 s)
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Keys typed at the pty's keyboard (ChildOptions::terminalInput).
    void typeIntoTerminal(const std::string& keys);
    // The exit status (or 128 + signal) once the child has ended within `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // True once the child has stopped itself (SIGSTOP) within `timeout`.
    bool waitForStop(std::chrono::milliseconds timeout);
    void signal(int number) const;
    // SIGTERM, then SIGKILL when it still runs after `grace`. The exit
    // status, or nullopt when it had to be killed or was not running.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(2));
    // SIGKILL at once, and reaped.
    void kill();
    // With captureOutput: standard output up to its end, or what came
    // within `timeout`.
    std::string readOutput(std::chrono::milliseconds timeout);

private:
    // The status from waitpid with `flags`, once within `timeout`.
    std::optional<int> waitStatus(std::chrono::milliseconds timeout, int flags);
    void startPtyReader(std::string outputFile);
    void joinPtyReader();

    pid_t pid_ = -1;
    std::optional<int> status_;
    UniqueFd output_; // the pty's master side, or the read end of the pipe
    std::thread ptyReader_;
};

struct CommandResult {
    int status = -1;
    std::string output; // standard output
};

// Runs `argv` to its end (at most `timeout`, then it is killed).
CommandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace km::test
