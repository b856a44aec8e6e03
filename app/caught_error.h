// Handlers that must not let an error escape (a timer tick, the show-time
// checks) write what they caught to the activity log instead of dropping it.
#pragma once

#include <string>
#include <string_view>

namespace km::app {

// The line for the exception being handled: "ERROR: " + its message + " @ " +
// `step`. Call only inside a catch block.
std::string caughtErrorLine(std::string_view step);

// Writes the line to the activity log. A log that cannot take it (the error
// may have come from the log itself) is left alone: there is nowhere else to
// say it.
void logErrorLine(const std::string& line);

} // namespace km::app
