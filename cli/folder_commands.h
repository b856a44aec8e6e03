// The portable download folder from the command line: `download --to DIR`
// fetches archives on a computer that is online, `list --from DIR` and
// `install --from DIR` use them on one that never connects.
#pragma once

#include "cli/cli_session.h"
#include "cli/command_line.h"
#include "cli/event_output.h"
#include "cli/install_command.h"

#include <functional>
#include <string>

namespace km::cli {

// The end word of a package that `download` fetched into the folder.
inline constexpr const char* kStateDownloaded = "downloaded";

// After a successful connect of `session`: the asked packages that the
// folder lacks in the offered version downloaded into it with the install
// run's client, nothing installed; the folder's catalogue written after each.
CommandOutcome runDownload(CliSession& session, EventOutput& output, const CliRequest& request);

// list --from / install --from, from the local start-up on; no request of any kind.
CommandOutcome runFromFolder(CliSession& session, EventOutput& output, const CliRequest& request);

// Where `download` is in putting an archive into the folder: the catalogue
// names the old and the new archive, the new one is renamed into place, the
// catalogue names only the new one.
enum class FolderStage { Placing, Placed, Listed };

// Tests only: called at each stage, on the service thread, so that a test
// can stop a download at a known point. The program never sets it.
void observeFolderDownloads(std::function<void(FolderStage, const std::string& id)> hook);

} // namespace km::cli
