// library move DEST and library verify [--repair] [ID...]: the local start-up
// (the instance lock first), what an interrupted move left cleaned up, then
// the command. The work itself is the core's; this file reports it.
#pragma once

#include "cli/cli_session.h"
#include "cli/command_line.h"
#include "cli/event_output.h"
#include "cli/install_command.h"
#include "local/library_move.h"

namespace km::cli {

CommandOutcome runLibrary(CliSession& session, EventOutput& output, const CliRequest& request);

// Tests only: hooks called besides the command's own, at each stage of a
// move, after each copied piece and before the copy's content check, so that
// a test can stop a move at a known point. The program never sets them.
void observeLibraryMoves(MoveHooks hooks);

} // namespace km::cli
