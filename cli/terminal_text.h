// What the command line writes for a person at a terminal or for a script
// reading its output: texts from the service or a file made harmless, and
// the command line's own wording where the window's would not fit.
#pragma once

#include <string>
#include <string_view>

namespace km::cli {

// True when progress may be redrawn in place with cursor sequences: the
// output is a terminal whose type is known and not "dumb".
bool drawsInPlace(bool outputIsTerminal, const char* termVariable);

// `text` with every control character but line feed and tab written as
// \xNN (C1 controls too), so that no text from the service or a file can move
// the cursor, change colours or cut the line. Bytes that are not UTF-8 are
// written as \xNN as well.
std::string escapedForTerminal(std::string_view text);

// The line that ends a listing: what is new or updated, and the command
// that installs it (`installCommand`).
std::string listSummary(int installs, int updates, int dropped, const std::string& installCommand);

// The run's error lines for the command line: `downloadOnly` runs are
// downloads into a portable folder, told as such and without the request
// to send the log to support.
std::string runErrorsText(const std::string& errors, const std::string& logPath, bool downloadOnly);

} // namespace km::cli
