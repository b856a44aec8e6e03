// install: the same install run as the window's Start Install, with the
// choices the window's rows start with, narrowed to the packages asked for;
// the run followed entry by entry until its end, Ctrl+C turned into Cancel.
#pragma once

#include "cli/cli_session.h"
#include "cli/command_line.h"
#include "cli/event_output.h"

#include <chrono>
#include <string>
#include <vector>

namespace km::cli {

struct CommandOutcome {
    int exitCode = 0;
    int completed = 0;
    int failed = 0;
    int upToDate = 0;
    bool cancelled = false;
};

// Rows the request asks for: --all every row, --updates the rows with
// another version installed, else the rows whose identifier is named
// (letter case ignored). Named identifiers that no row has go to `unknown`.
struct AskedRows {
    std::vector<ListedRow> rows;
    std::vector<std::string> unknown;
};
AskedRows askedRows(const CliRequest& request, const std::vector<ListedRow>& rows,
                    const DownloadTable& table);

// After a successful connect of `session`. `tick` is how often the run is looked at.
CommandOutcome runInstall(CliSession& session, EventOutput& output, const CliRequest& request,
                          std::chrono::milliseconds tick = std::chrono::milliseconds(200));

} // namespace km::cli
