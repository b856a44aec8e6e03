// The manager's command line. --help and --version are answered before the
// application object exists, so they work without a display.
#pragma once

#include <optional>

namespace km::app {

// Reads the command line. Returns the exit code when the program ends here
// (help or version printed, or a bad argument reported on standard error);
// returns nothing when the window should open.
std::optional<int> answerCommandLine(int argc, char** argv);

} // namespace km::app
