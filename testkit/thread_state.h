// Whether a thread of this process sleeps, as a blocked read or a wait on a
// condition does: a test can wait for that instead of sleeping a while.
#pragma once

#include "local/file_io.h"

#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace km::test {

// The calling thread's id, as /proc/self/task names it.
inline pid_t currentThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The scheduler's state of thread `tid` of this process ('S': asleep, 'R':
// running), or 0 when it cannot be read.
inline char threadState(pid_t tid) {
    const std::string stat = readWholeFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::size_t end = stat.rfind(')'); // the name may hold spaces and parentheses
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '\0';
}

} // namespace km::test
