/*
 * Forks and execs a program under an environment merged from the test's own and the caller's
 * changes, then follows it by polling. Standard error goes to a file; standard output reaches one
 * too, directly or through a pty that a reader thread copies into it, so a test reads the same
 * path in both modes. The status is the shared state: it stays empty until a waiting method reaps
 * the child, and the destructor kills only while it is empty. Signals and /proc reads go by the
 * pid, so they belong before that reaping.
 */
#include "tests/cli/cli_process.h"

#include "local/file_io.h"
#include "local/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace km::test {

namespace {

// A file that is missing reads as empty, so a test can poll before the child has written or after
// its /proc entry is gone.
std::string readOrEmpty(const std::string& path) {
    try {
        return readWholeFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

CliProcess::CliProcess(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& environment, const std::string& outputFolder,
                       bool terminal) {
    // Counts across all objects in this process, so two children given the same folder write
    // run1.out and run2.out, not one file.
    static int counter = 0;
    const std::string stem = outputFolder + "/run" + std::to_string(++counter);
    outPath_ = stem + ".out";
    errPath_ = stem + ".err";

    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Changes go in after the inherited variables and so win; the map keeps one entry for each
    // name.
    for (const auto& [name, value] : environment) {
        if (value.empty())
            merged.erase(name);
        else
            merged[name] = value;
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : merged)
        envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once envStrings is full: a later push_back could move the strings
    // and leave them dangling.
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& s : args)
        argp.push_back(s.data());
    argp.push_back(nullptr);

    UniqueFd errFd(::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    UniqueFd outFd;
    UniqueFd ptySlave;
    if (terminal) {
        int master = -1;
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
        ptyMaster_.reset(master);
        ptySlave.reset(slave);
    } else {
        outFd.reset(::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    }
    UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    pid_ = ::fork();
    // The child makes only system calls, as the pointer arrays were built before the fork. Its own
    // process group keeps a Ctrl+C typed at the test's terminal from reaching it. 127 is the
    // shell's status for a command that was not found.
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(devNull.get(), STDIN_FILENO);
        ::dup2(terminal ? ptySlave.get() : outFd.get(), STDOUT_FILENO);
        ::dup2(errFd.get(), STDERR_FILENO);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    errFd.reset();
    devNull.reset();
    outFd.reset();
    if (ptySlave) {
        // While this process holds the slave open, read() on the master cannot report the child's
        // end, and joining the reader would hang.
        ptySlave.reset();
        // Drained all along: a pty holds only a few kilobytes.
        ptyReader_ = std::thread([this] {
            std::string collected;
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(ptyMaster_.get(), buffer, sizeof buffer);
                if (n > 0) {
                    collected.append(buffer, static_cast<std::size_t>(n));
                    writeFileAtomic(outPath_, collected);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    break; // EIO once the child has closed its side
                }
            }
        });
    }
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
}

CliProcess::~CliProcess() {
    // The pid test matters: kill() with -1 would signal every process it may.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (ptyReader_.joinable())
        ptyReader_.join();
}

std::optional<int> CliProcess::wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Exit status 3 gives 3; death by SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Once the reader has ended, the output file holds all that came through the pty.
    if (ptyReader_.joinable())
        ptyReader_.join();
    return status_;
}

bool CliProcess::waitForStop(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
        if (done == pid_ && WIFSTOPPED(status))
            return true;
        // An end seen here is reaped here, so it is kept for a later wait() to return.
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void CliProcess::signal(int number) const {
    ::kill(pid_, number);
}

void CliProcess::resume() const {
    ::kill(pid_, SIGCONT);
}

bool CliProcess::catches(int number) const {
    const std::string status = readOrEmpty("/proc/" + std::to_string(pid_) + "/status");
    const std::size_t at = status.find("SigCgt:\t");
    if (at == std::string::npos)
        return false;
    // The mask is 16 hex digits after the label's 8 characters. Signal n is bit n - 1, so a
    // handler for SIGINT (2) shows as 0x2.
    const unsigned long long mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    return ((mask >> (number - 1)) & 1U) != 0;
}

std::string CliProcess::out() const {
    return readOrEmpty(outPath_);
}

std::string CliProcess::err() const {
    return readOrEmpty(errPath_);
}

std::string CliProcess::commandLine() const {
    // The system separates the arguments with NUL bytes, not spaces.
    return readOrEmpty("/proc/" + std::to_string(pid_) + "/cmdline");
}

} // namespace km::test
