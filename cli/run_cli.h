// The command line's entry: parses the arguments, runs the command against
// the core and returns the exit status (see cli/exit_codes.h).
#pragma once

#include "session/manager_services.h"

#include <ostream>

namespace km::cli {

// Standard output and error; the terminal's progress line when standard
// output is a terminal.
int runCli(int argc, const char* const* argv, ManagerServices services);

int runCli(int argc, const char* const* argv, ManagerServices services, std::ostream& out, std::ostream& err,
           bool terminal);

} // namespace km::cli
