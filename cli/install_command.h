// install: the same install run as the window's Start Install, with the
// choices the window's rows start with, narrowed to the packages asked for;
// the run followed entry by entry until its end, Ctrl+C turned into Cancel.
#pragma once

#include "cli/cli_session.h"
#include "cli/command_line.h"
#include "cli/event_output.h"
#include "transfer/run_outcomes.h"

#include <chrono>
#include <functional>
#include <optional>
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

// A package of the run: its table entry, identifier and name.
struct RunPackage {
    int index = 0;
    std::string id;
    std::string name;
};

// How the packages of a run end: the word of a completed one, and who hears
// of each completed entry while the run goes on.
struct RunEnds {
    const char* completedWord = kStateCompleted;
    bool downloadOnly = false; // a download into a portable folder
    std::function<void(int index)> completed;
};

// The word a package of the run is told by once the run is done with it:
// what the run recorded of it, never its error text.
const char* outcomeWord(EntryOutcome outcome, const RunEnds& ends);
// The error lines to show after a run: each addition the run made, but those
// of the packages that the cancel cut, which were the user's own doing.
std::string shownRunErrors(const RunOutcomes& outcomes, const DownloadTable& table);

// The choices the window's rows start with, narrowed to what the request
// asks for (rows in another state than the window's: `rows` says); the
// packages up to date are told as such. Nothing, after the error lines and
// with the usage exit code, when a named identifier is not among the rows.
std::optional<std::vector<RunPackage>> chooseAsked(const CliRequest& request,
                                                   const std::vector<ListedRow>& rows, DownloadTable& table,
                                                   EventOutput& output, CommandOutcome& outcome);

// What the run shows of entry `index`, whose status code is `state`: the
// figures of its download, or of its copy from a download folder, and the
// status line (every field but the identifier).
ProgressEvent progressOf(TqdDLThread& thread, int index, int state);

// Starts the install run over the table's choices (the thread's Plan as the
// caller left it), reports it package by package until its end, Ctrl+C
// turned into Cancel, and adds its ends and exit code to `outcome`.
void followRun(TqdDLThread& thread, EventOutput& output, const std::vector<RunPackage>& packages,
               const std::string& logPath, CommandOutcome& outcome, const RunEnds& ends = {},
               std::chrono::milliseconds tick = std::chrono::milliseconds(200));

} // namespace km::cli
