// A program that a test runs as its own child: started with its output in
// files, ended with SIGTERM when the test's parent dies, and stopped within
// a bounded wait.
#pragma once

#include <string>
#include <vector>

namespace km::test {

// Starts args[0] (a path) with `args`, its standard output and error written
// to `outPath` and `errPath` (the same path for both is fine). Returns its
// process id. Throws FileError or std::runtime_error.
int startChild(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath);

// Sends SIGTERM, waits up to 5 s for the process to end, then kills it.
// Returns the exit status, or -1 when it had to be killed.
int stopChild(int pid);

} // namespace km::test
