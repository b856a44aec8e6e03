// Runs one program with its arguments and waits for it, without a shell.
#pragma once

#include "platform/privileged_runner.h"

namespace km::platform {

// True when the program could be started and exited with status 0. The
// program is looked up in PATH when its name holds no "/".
bool runProgram(const CommandLine& command);

} // namespace km::platform
