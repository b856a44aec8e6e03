#include "platform/process_runner.h"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace km::platform {

bool runProgram(const CommandLine& command) {
    if (command.empty() || command.front().empty()) {
        return false;
    }
    // The argument vector is built before fork: the child only calls
    // async-signal-safe functions.
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& arg : command) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace km::platform
