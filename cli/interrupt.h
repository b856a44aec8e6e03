// Ctrl+C during a run: the signal handler only sets a flag, which the
// command's main loop turns into the service thread's cancel request.
#pragma once

namespace km::cli {

// SIGINT sets the flag. The handler is one-shot: a second Ctrl+C ends the
// program at once (every file the run writes is replaced whole, so nothing is
// left half-written).
void watchInterrupt();
bool interruptRequested();

} // namespace km::cli
