// library move DEST and library verify [--repair] [ID...]: the local start-up
// (the instance lock first), what an interrupted move left cleaned up, then
// the command. The work itself is the core's; this file reports it.
#pragma once

#include "cli/cli_session.h"
#include "cli/command_line.h"
#include "cli/event_output.h"
#include "cli/install_command.h"

namespace km::cli {

CommandOutcome runLibrary(CliSession& session, EventOutput& output, const CliRequest& request);

} // namespace km::cli
