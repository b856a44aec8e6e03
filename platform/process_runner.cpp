/*
 * Starts a program with fork and execvp, optionally collects its standard error through a pipe,
 * then waits for its exit status. The parent must drain the pipe before waiting: a child blocked
 * on a full pipe would never exit.
 */
#include "platform/process_runner.h"

#include "local/file_io.h"
#include "local/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace km::platform {

namespace {

// Reads the pipe to its end, keeping what fits under the limit.
void drainInto(int fd, std::string& errorOutput) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = readFull(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        // The limit counts text already in errorOutput: with 65000 bytes held, 536 more fit.
        // Testing the size first keeps the subtraction from wrapping below zero. Reading goes on
        // past the limit so the child can keep writing.
        const std::size_t kept =
            errorOutput.size() < kErrorOutputLimit
                ? std::min(static_cast<std::size_t>(n), kErrorOutputLimit - errorOutput.size())
                : 0;
        errorOutput.append(buffer, kept);
    }
}

} // namespace

bool runProgram(const CommandLine& command, std::string* errorOutput) {
    if (command.empty() || command.front().empty()) {
        return false;
    }
    // The argument vector is built before fork: the child only calls
    // async-signal-safe functions.
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& arg : command) {
        // These pointers borrow from command, which outlives the exec call.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    UniqueFd errorRead;
    UniqueFd errorWrite;
    if (errorOutput != nullptr) {
        int errorPipe[2] = {-1, -1};
        // Close-on-exec keeps both pipe ends out of the new program; the copy dup2 makes does not
        // inherit the flag.
        if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
            return false;
        }
        errorRead.reset(errorPipe[0]);
        errorWrite.reset(errorPipe[1]);
    }
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        if (errorOutput != nullptr && ::dup2(errorWrite.get(), STDERR_FILENO) < 0) {
            _exit(127);
        }
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    if (errorOutput != nullptr) {
        errorWrite.reset(); // the reader sees the end once the child's copy goes
        drainInto(errorRead.get(), *errorOutput);
        errorRead.reset();
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    // Death by a signal counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace km::platform
