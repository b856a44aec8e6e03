// The install limit: what a program does that inflates the entries of an
// archive on as many threads as it may use cores, with libdeflate, and
// writes each to a new file (open, write, close) - no log, no temporary
// file and rename, no check. The best any installer could do on the machine.
#pragma once

#include <string>

namespace km::bench {

// Installs `archive` into `out` that way; 0 on success.
int installLimit(const std::string& archive, const std::string& out);

} // namespace km::bench
