// Ctrl+C (and SIGTERM, SIGHUP) during a run: the signal handler only sets a
// flag, which the command's main loop turns into the service thread's cancel
// request; the command then ends as it does after Ctrl+C, with its end event.
#pragma once

namespace km::cli {

// SIGINT, SIGTERM and SIGHUP set the flag. Each handler is one-shot: the same
// signal a second time ends the program at once (every file the run writes
// is replaced whole, so nothing is left half-written).
void watchInterrupt();
bool interruptRequested();
// 128 + the number of the first signal: 130 after Ctrl+C, 143 after SIGTERM,
// 129 after SIGHUP. Only meaningful once interruptRequested().
int interruptedExitCode();

} // namespace km::cli
