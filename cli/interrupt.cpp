#include "cli/interrupt.h"

#include "cli/exit_codes.h"

#include <csignal>
#include <initializer_list>

namespace km::cli {

namespace {

// The first signal's number; 0 until one came.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int signal) {
    if (interrupted == 0)
        interrupted = signal;
}

} // namespace

void watchInterrupt() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // The others wait while one handler runs, so that the first one's number stays.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    // Restarted system calls keep the log and the transfers from seeing EINTR.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

bool interruptRequested() {
    return interrupted != 0;
}

int interruptedExitCode() {
    return kExitSignalBase + interrupted;
}

} // namespace km::cli
