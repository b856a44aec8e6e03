/*
 * Starts programs with posix_spawnp in two ways that share the spawning and status decoding. A
 * ChildProcess runs in the background with its output in a file, is polled without blocking, and
 * is ended by its destructor if need be. runCommand() instead collects standard output through a
 * pipe until it closes or the deadline passes, then reaps the child before it returns. Once a
 * ChildProcess has a status, the pid is not waited for or signalled again.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace km::test {

namespace {

// The result points into `texts`, which must outlive it; the closing null ends the array for the
// spawn call.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (const auto& t : texts)
        result.push_back(const_cast<char*>(t.c_str()));
    result.push_back(nullptr);
    return result;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            posix_spawn_file_actions_t* actions) {
    auto args = pointers(argv);
    auto env = pointers(environment);
    pid_t pid = -1;
    // The error comes back as the return value, not in errno, so the message is made from rc.
    int rc = posix_spawnp(&pid, args[0], actions, nullptr, args.data(), env.data());
    if (rc != 0)
        throw std::runtime_error("Cannot start \"" + argv[0] + "\": " + std::strerror(rc));
    return pid;
}

// Exit status 2 gives 2, SIGTERM (15) gives 143, and anything else -1.
int decodeStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> result;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto name = entry.substr(0, entry.find('='));
        // Each changed name is dropped here and added once below unless its value is empty, so no
        // name appears twice.
        if (!changes.count(name))
            result.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (!value.empty())
            result.push_back(name + "=" + value);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           const std::string& outputFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = outputFile.empty() ? "/dev/null" : outputFile;
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in order: descriptor 1 must be open before it is copied to 2. Both then
    // share one file offset, and O_APPEND keeps what earlier runs wrote.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    try {
        pid_ = spawn(argv, environment, &actions);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        throw;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::running() {
    // A zero timeout still makes one waitpid call, so an ended child is reaped and its status
    // kept.
    return !waitExit(std::chrono::milliseconds(0)).has_value();
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0)
        return status_;
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = decodeStatus(status);
            return status_;
        }
        // There is no child left to wait for; storing -1 ends the polling in later calls too.
        if (r < 0)
            return status_ = -1;
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ChildProcess::stop() {
    if (pid_ <= 0 || status_)
        return;
    kill(pid_, SIGTERM);
    // The kept status makes a second stop() do nothing, so calling it before the destructor runs
    // is fine.
    if (!waitExit(std::chrono::seconds(2))) {
        kill(pid_, SIGKILL);
        waitExit(std::chrono::seconds(5));
    }
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         std::chrono::milliseconds timeout) {
    int fds[2];
    // Close-on-exec leaves the child only the copy on descriptor 1. Standard error is not
    // redirected and stays the test's own.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    try {
        pid = spawn(argv, environment, &actions);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go, or read() would not see the end of the output after the
    // child has closed its side.
    close(fds[1]);

    CommandResult result;
    auto end = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll that timed out goes back to the top, where no time is left and the child is
        // killed.
        if (ready <= 0)
            continue;
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child after a kill as well, which then reports 137.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = decodeStatus(status);
    return result;
}

} // namespace km::test
