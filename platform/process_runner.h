// Runs one program with its arguments and waits for it, without a shell.
#pragma once

#include "platform/privileged_runner.h"

#include <string>

namespace km::platform {

// True when the program could be started and exited with status 0. The
// program is looked up in PATH when its name holds no "/". With
// `errorOutput`, what the program writes on standard error is appended there
// (at most kErrorOutputLimit bytes, the rest read and dropped) instead of
// reaching this process's own standard error.
bool runProgram(const CommandLine& command, std::string* errorOutput = nullptr);

inline constexpr std::size_t kErrorOutputLimit = std::size_t{64} * 1024;

} // namespace km::platform
