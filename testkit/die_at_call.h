// Stops a process inside a step of its own: at its next call of one of a
// few system calls (a rename, an fsync), before the call runs, the process
// is killed or stops itself. A seccomp filter traps the call; the handler
// of the trap does the rest, so no call of that kind runs any more.
#pragma once

#include <csignal>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace km::test {

inline const std::vector<long>& renameCalls() {
    static const std::vector<long> calls{
#ifdef SYS_rename
        SYS_rename,
#endif
        SYS_renameat, SYS_renameat2};
    return calls;
}

inline const std::vector<long>& syncCalls() {
    static const std::vector<long> calls{SYS_fsync, SYS_fdatasync, SYS_sync, SYS_syncfs};
    return calls;
}

// At the next of `calls` the process gets `signal` (SIGKILL, or SIGSTOP for
// a test that kills it itself). False when the system refuses the filter.
inline bool signalAtNextCall(const std::vector<long>& calls, int signal) {
    static int chosen = SIGKILL;
    chosen = signal;
    struct sigaction action {};
    action.sa_handler = [](int) {
        for (;;) // a stopped process that is let go stops again: the call never runs
            ::syscall(SYS_kill, ::syscall(SYS_getpid), chosen);
    };
    if (::sigaction(SIGSYS, &action, nullptr) != 0)
        return false;
    std::vector<sock_filter> program{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const long call : calls) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

} // namespace km::test
