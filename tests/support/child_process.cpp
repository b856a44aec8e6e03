/*
 * Runs a program in a forked child and ends it again, with the process id as the only link between
 * the two steps. The argument array and the output files are made ready before the fork, so the
 * child merely redirects and executes. Whoever holds the id has to pass it on to be stopped, since
 * that is also where the child is reaped.
 */
#include "tests/support/child_process.h"

#include "local/file_io.h"
#include "local/unique_fd.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace km::test {

int startChild(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath) {
    // execv wants writable strings, and the pointers into these copies stay valid because the
    // vector no longer changes.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    UniqueFd outFd(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!outFd) {
        throw FileError("Cannot create file", outPath, errno);
    }
    UniqueFd errFile;
    if (errPath != outPath) {
        errFile.reset(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!errFile) {
            throw FileError("Cannot create file", errPath, errno);
        }
    }
    // With equal paths errFile stays empty and both streams share one descriptor and file offset,
    // so neither overwrites the other.
    const int errFd = errFile ? errFile.get() : outFd.get();
    const int pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(outFd.get(), STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // A failed execv is not noticed here: the child then ends with status 127.
    if (pid < 0) {
        throw std::runtime_error("Cannot start " + args[0] + ": fork failed");
    }
    return pid;
}

int stopChild(int pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // A child that SIGTERM itself ended has no exit status and also gives -1.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace km::test
