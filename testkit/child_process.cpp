/*
 * Starts a program with fork and exec, then lets a test wait for it, signal it and collect its
 * output. The constructor opens the descriptors and builds the argument and environment arrays
 * before the fork, so the child has only to redirect and exec. Once the child's end has been seen,
 * its status stays in status_ and later waits answer from there. Output reaches the test in one of
 * three ways: straight into a file, through a pipe drained by readOutput, or through a pty that a
 * reader thread copies into a file.
 */
#include "testkit/child_process.h"

#include "local/file_io.h"
#include "testkit/wait_for.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace km::test {
namespace {

using namespace std::chrono_literals;

// Pointers into `texts`, ended by a null pointer, for exec.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    // The pointers lead into the strings' own buffers, so `texts` must outlive the result and stay
    // unchanged until exec.
    std::vector<char*> result;
    for (std::string& t : texts)
        result.push_back(t.data());
    result.push_back(nullptr);
    return result;
}

// The program's path: as given when it names a folder, else the first
// executable of that name in PATH (looked up here, not between fork and exec).
std::string programPath(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry in PATH means the current folder: for "x", "/bin::/opt" tries "/bin/x",
        // "./x" and "/opt/x".
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    throw std::runtime_error("Cannot start \"" + name + "\": not found in PATH");
}

UniqueFd openFor(const std::string& path, int flags) {
    // Mode 0600 takes effect only when O_CREAT makes a new file.
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
    if (!fd)
        throw FileError("Cannot open file", path, errno);
    return fd;
}

int decodeStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child ended by SIGTERM (15) gives 143, one ended by SIGKILL (9) gives 137, as a shell
    // reports them.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> result;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Every variable named in `changes` is left out here; the loop below adds back those with
        // a value, so no name appears twice through a change.
        if (changes.count(entry.substr(0, entry.find('='))) == 0)
            result.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (!value.empty())
            result.push_back(name + "=" + value);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildOptions options) {
    if (argv.empty())
        throw std::runtime_error("Cannot start a child without a program");
    // Everything the child needs is made before fork: between fork and exec
    // it only calls async-signal-safe functions.
    std::vector<std::string> args = argv;
    // The child sees the path that was found as its own argv[0], too.
    args[0] = programPath(argv[0]);
    std::vector<char*> argp = pointers(args);
    std::vector<std::string> environment =
        options.environment ? std::move(*options.environment) : environmentWith({});
    std::vector<char*> envp = pointers(environment);

    const UniqueFd input = openFor("/dev/null", O_RDONLY);
    UniqueFd output;
    // The parent's copy closes when the constructor returns. Were it kept open, readOutput and the
    // pty reader would not see the output end when the child exits.
    UniqueFd childSide; // the pty's slave or the pipe's write end
    if (options.terminal) {
        int master = -1;
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
        // Owned at once, so that a throw further down, as from opening the error file, closes both
        // sides.
        output_.reset(master);
        childSide.reset(slave);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    } else if (options.captureOutput) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        output_.reset(fds[0]);
        childSide.reset(fds[1]);
    } else if (options.outputFile.empty()) {
        output = openFor("/dev/null", O_WRONLY);
    } else {
        output =
            openFor(options.outputFile, O_WRONLY | O_CREAT | (options.appendOutput ? O_APPEND : O_TRUNC));
    }
    // Exactly one of the two is open here: childSide for a pty or pipe, `output` for a file or
    // /dev/null.
    const int outFd = childSide ? childSide.get() : output.get();
    UniqueFd error;
    if (!options.errorFile.empty())
        error = openFor(options.errorFile, O_WRONLY | O_CREAT | O_TRUNC);
    // A captured output is only the program's standard output.
    const int errFd = error ? error.get() : options.captureOutput ? STDERR_FILENO : outFd;

    pid_ = ::fork();
    // dup2 clears close-on-exec on its copies, so the standard descriptors survive exec while the
    // originals opened above close. When exec fails, _exit leaves without running the test's exit
    // handlers or flushing its copied buffers, and the parent sees status 127.
    if (pid_ == 0) {
        if (options.endWithParent)
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (options.ownProcessGroup)
            ::setpgid(0, 0);
        ::dup2(options.terminal && options.terminalInput ? outFd : input.get(), STDIN_FILENO);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    if (pid_ < 0)
        throw std::runtime_error("Cannot start " + args[0] + ": " + std::strerror(errno));
    if (options.terminal)
        startPtyReader(options.outputFile);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           const std::string& outputFile)
    : ChildProcess(argv,
                   ChildOptions{.environment = environment, .outputFile = outputFile, .appendOutput = true}) {
}

ChildProcess::~ChildProcess() {
    stop();
    // stop() returns early when the status is already known, so the join is repeated here;
    // destroying a joinable std::thread would terminate the test.
    joinPtyReader();
}

void ChildProcess::typeIntoTerminal(const std::string& keys) {
    if (const int err = writeAll(output_.get(), keys.data(), keys.size()); err != 0)
        throw std::runtime_error(std::string("typing into the terminal: ") + std::strerror(err));
}

void ChildProcess::startPtyReader(std::string outputFile) {
    // Drained all along: a pty holds only a few kilobytes.
    ptyReader_ = std::thread([this, path = std::move(outputFile)] {
        std::string collected;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
            if (n > 0) {
                collected.append(buffer, static_cast<std::size_t>(n));
                // The file is rewritten with everything collected so far after each read, so a
                // test can look at it while the child still runs.
                writeFileAtomic(path, collected);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break; // EIO once the child has closed its side
            }
        }
    });
}

void ChildProcess::joinPtyReader() {
    if (ptyReader_.joinable())
        ptyReader_.join();
}

std::optional<int> ChildProcess::waitStatus(std::chrono::milliseconds timeout, int flags) {
    std::optional<int> seen;
    waitFor(
        timeout,
        [&] {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG | flags);
            // 0 from waitpid means no change yet, and EINTR means asking again on the next round.
            // Any other error, such as ECHILD for a child already reaped, is recorded as -1 and
            // ends the wait.
            if (done == pid_ || (done < 0 && errno != EINTR))
                seen = done == pid_ ? status : -1;
            return seen.has_value();
        },
        10ms);
    return seen;
}

bool ChildProcess::running() {
    // Not a pure query: a child found to have ended is reaped, and its status is kept for later
    // calls.
    return !waitExit(0ms).has_value();
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    // waitpid hands out an exit status only once, so the kept one must answer later calls.
    if (status_ || pid_ <= 0)
        return status_;
    const std::optional<int> status = waitStatus(timeout, 0);
    if (!status)
        return std::nullopt;
    status_ = *status < 0 ? -1 : decodeStatus(*status);
    // Joined before returning, so that the output file is complete when the caller learns the
    // status.
    joinPtyReader();
    return status_;
}

bool ChildProcess::waitForStop(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0)
        return false;
    // WUNTRACED makes waitpid report a stopped child as well as an ended one.
    const std::optional<int> status = waitStatus(timeout, WUNTRACED);
    if (!status)
        return false;
    if (*status >= 0 && WIFSTOPPED(*status))
        return true;
    // The child ended instead of stopping, and this call has reaped it, so the status must be kept
    // now or it would be lost.
    status_ = *status < 0 ? -1 : decodeStatus(*status);
    return false;
}

void ChildProcess::signal(int number) const {
    // The system call takes -1 as every process it may signal and 0 as the caller's own group, so
    // the initial pid_ of -1 must not get through.
    if (pid_ > 0)
        ::kill(pid_, number);
}

std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || status_)
        return std::nullopt;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT); // a stopped child hears SIGTERM only once it goes on
    if (const std::optional<int> status = waitExit(grace))
        return status;
    kill();
    return std::nullopt;
}

void ChildProcess::kill() {
    if (pid_ <= 0 || status_)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // This wait has no time limit, as SIGKILL cannot be caught or ignored; it is repeated when a
    // signal interrupts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = decodeStatus(status);
    joinPtyReader();
}

std::string ChildProcess::readOutput(std::chrono::milliseconds timeout) {
    std::string output;
    // One end time holds for the whole loop, so a child that keeps writing cannot prolong the
    // call.
    const auto end = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (output_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{output_.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // After a poll that timed out, the next round finds no time left and leaves the loop.
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Closing the descriptor ends the loop, and a later call returns an empty text at once.
        if (n <= 0)
            output_.reset();
        else
            output.append(buffer, static_cast<std::size_t>(n));
    }
    return output;
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         std::chrono::milliseconds timeout) {
    ChildProcess child(argv, ChildOptions{.environment = environment, .captureOutput = true});
    CommandResult result;
    result.output = child.readOutput(timeout);
    // The end of the output does not prove that the program has exited, so it gets one more
    // second. With the default timeout the kill can thus come after about 21 seconds; the status
    // is then -1, and the output read so far is still returned.
    const std::optional<int> status = child.waitExit(1s);
    if (!status)
        child.kill();
    result.status = status.value_or(-1);
    return result;
}

} // namespace km::test
