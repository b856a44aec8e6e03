// How the service thread spells an error: the one shape of the error lines
// in the log and the error list, and of a failed text fetch's answer.
#pragma once

#include <string>
#include <string_view>

namespace km {

// How an error text of the thread begins: a failed text fetch answers with it
// in place of the reply, and the thread's log lines of errors start with it.
inline constexpr std::string_view kErrorTextStart = "ERROR: ";

// "ERROR: " + message + " @ " + step: an error and the step it ended.
inline std::string errorLine(std::string_view message, std::string_view step) {
    std::string line(kErrorTextStart);
    line.append(message).append(" @ ").append(step);
    return line;
}

} // namespace km
