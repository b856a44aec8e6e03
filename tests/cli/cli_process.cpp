/*
 * Runs the command line as a child in its own process group and lets a test watch it from outside.
 * The constructor picks fresh output names first, since files_ is declared before child_, whose
 * options use them. out() and err() reread their files on each call, so a test can poll a running
 * child. catches() and commandLine() depend on Linux's /proc.
 */
#include "tests/cli/cli_process.h"

#include "local/file_io.h"

#include <csignal>
#include <exception>

namespace km::test {

namespace {

// A file that cannot be read counts as empty, so polling too early does not throw.
std::string readOrEmpty(const std::string& path) {
    try {
        return readWholeFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

CliProcess::OutputFiles::OutputFiles(const std::string& folder) {
    static int counter = 0;
    const std::string stem = folder + "/run" + std::to_string(++counter);
    out = stem + ".out";
    err = stem + ".err";
}

CliProcess::CliProcess(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& environment, const std::string& outputFolder,
                       bool terminal, bool terminalInput)
    : files_(outputFolder), child_(argv, ChildOptions{.environment = environmentWith(environment),
                                                      .outputFile = files_.out,
                                                      .errorFile = files_.err,
                                                      .terminal = terminal,
                                                      .terminalInput = terminalInput,
                                                      .ownProcessGroup = true}) {}

CliProcess::~CliProcess() {
    child_.kill();
}

void CliProcess::resume() const {
    child_.signal(SIGCONT);
}

bool CliProcess::catches(int number) const {
    const std::string status = readOrEmpty("/proc/" + std::to_string(pid()) + "/status");
    const std::size_t at = status.find("SigCgt:\t");
    if (at == std::string::npos)
        return false;
    // Signal n is bit n - 1 of the hex mask, which starts after the label's 8 characters: SIGINT,
    // 2, is bit 1.
    const unsigned long long mask = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    return ((mask >> (number - 1)) & 1U) != 0;
}

std::string CliProcess::out() const {
    return readOrEmpty(files_.out);
}

std::string CliProcess::err() const {
    return readOrEmpty(files_.err);
}

std::string CliProcess::commandLine() const {
    return readOrEmpty("/proc/" + std::to_string(pid()) + "/cmdline");
}

} // namespace km::test
