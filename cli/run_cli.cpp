#include "cli/run_cli.h"

#include "cli/cli_session.h"
#include "cli/command_line.h"
#include "cli/customer_key.h"
#include "cli/event_output.h"
#include "cli/exit_codes.h"
#include "cli/folder_commands.h"
#include "cli/install_command.h"
#include "cli/interrupt.h"
#include "cli/library_command.h"
#include "cli/terminal_text.h"
#include "install/aax_copy.h"
#include "install/product_uninstall.h"
#include "local/activity_log.h"
#include "local/file_io.h"
#include "local/instance_lock.h"
#include "local/offline_catalogue.h"
#include "local/side_files.h"
#include "local/text_codec.h"
#include "session/service_requests.h"
#include "session/uninstall_texts.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include <unistd.h>

namespace km::cli {

namespace {

CommandOutcome connectAndGo(CliSession& session, EventOutput& output, const CliRequest& request) {
    CommandOutcome outcome;
    session.startLocal();
    // The folder is for another computer, which may well have an AAX host.
    if (request.command == Command::Download)
        session.services().folders.aaxHostPresent = true;
    output.addSecret(customerKeyFrom(session.rememberedKey()));
    outcome.exitCode = session.startService(request.command == Command::Status);
    if (outcome.exitCode == kExitOk && request.command == Command::Status)
        outcome.exitCode = session.reportReleaseStatus();
    if (outcome.exitCode != kExitOk || request.command == Command::Status)
        return outcome;

    const std::string key =
        chooseCustomerKey(request.keyFile, std::getenv(kKeyVariable), session.rememberedKey());
    output.addSecret(customerKeyFrom(key));
    // A download tells what it fetches once it knows what the folder holds.
    outcome.exitCode = session.connect(key, request.command != Command::Download);
    if (outcome.exitCode != kExitOk || request.command == Command::List)
        return outcome;
    if (request.command == Command::Download)
        return runDownload(session, output, request);
    return runInstall(session, output, request);
}

bool confirmUninstall(std::ostream& out) {
    // The window's question, for a terminal.
    out << uninstallQuestion("\n") << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

CommandOutcome uninstall(CliSession& session, EventOutput& output, const CliRequest& request,
                         std::ostream& out) {
    CommandOutcome outcome;
    if (!request.yes && (request.json || !::isatty(STDIN_FILENO))) {
        output.error(
            "uninstall removes every Korvane file; without a terminal to ask on, give --yes to confirm.");
        outcome.exitCode = kExitUsage;
        return outcome;
    }
    // The local start-up gives the content folder; the service is not needed.
    session.startLocal();
    if (!request.yes && !confirmUninstall(out)) {
        output.message("Nothing was removed.");
        outcome.exitCode = kExitFailed;
        return outcome;
    }
    ManagerServices& services = session.services();
    std::string kept;
    try {
        kept = uninstallProduct(services.folders, *services.credentials, *services.privileged, programLog());
    } catch (const AaxError& error) {
        // The privileged command's own words follow, one line each.
        output.error(error.what());
        for (const std::string& line : splitLines(error.detail()))
            if (!line.empty())
                output.error(line);
        outcome.exitCode = kExitFailed;
        return outcome;
    } catch (const std::exception& error) {
        output.error(error.what());
        outcome.exitCode = kExitFailed;
        return outcome;
    }
    output.message(kUninstalledMessage);
    for (const std::string& line : splitLines(kept))
        output.message(line);
    return outcome;
}

CommandOutcome perform(const CliRequest& request, ManagerServices& services, EventOutput& output,
                       std::ostream& out) {
    CliSession session(services, output);
    CommandOutcome outcome;
    if (request.command == Command::Uninstall)
        outcome = uninstall(session, output, request, out);
    else if (request.command == Command::LibraryMove || request.command == Command::LibraryVerify)
        outcome = runLibrary(session, output, request);
    else if (!request.from.empty())
        outcome = runFromFolder(session, output, request);
    else
        outcome = connectAndGo(session, output, request);
    if (outcome.exitCode == kExitOk && interruptRequested()) {
        outcome.cancelled = true;
        outcome.exitCode = interruptedExitCode();
    }
    return outcome;
}

// Local trouble is a configuration error; anything else a failed run.
int exitCodeFor(const std::exception& error) {
    const bool local = dynamic_cast<const AnotherInstanceRunning*>(&error) != nullptr ||
                       dynamic_cast<const KeyError*>(&error) != nullptr ||
                       dynamic_cast<const SideFileError*>(&error) != nullptr ||
                       dynamic_cast<const FileError*>(&error) != nullptr ||
                       dynamic_cast<const OfflineCatalogueError*>(&error) != nullptr ||
                       dynamic_cast<const IoError*>(&error) != nullptr;
    return local ? kExitUsage : kExitFailed;
}

} // namespace

int runCli(int argc, const char* const* argv, ManagerServices services) {
    return runCli(argc, argv, std::move(services), std::cout, std::cerr,
                  drawsInPlace(::isatty(STDOUT_FILENO) == 1, std::getenv("TERM")));
}

int runCli(int argc, const char* const* argv, ManagerServices services, std::ostream& out, std::ostream& err,
           bool terminal) {
    const ParsedCommandLine parsed = parseCommandLine(argc, argv);
    // Without a request, parsing has already settled the run. Its text goes to out when the exit
    // code is kExitOk and to err otherwise, and no end event is written because the EventOutput
    // does not exist yet.
    if (!parsed.request) {
        (parsed.exitCode == kExitOk ? out : err) << parsed.text << std::flush;
        return parsed.exitCode;
    }
    const CliRequest& request = *parsed.request;
    EventOutput output(out, err, request.json, terminal);
    if (const char* key = std::getenv(kKeyVariable))
        output.addSecret(customerKeyFrom(key));
    watchInterrupt();

    // Declared outside the try: when perform throws, the assignment does not happen, so output.end
    // gets the default counts with the mapped exit code.
    CommandOutcome outcome;
    try {
        outcome = perform(request, services, output, out);
    } catch (const std::exception& error) {
        output.error(error.what());
        outcome.exitCode = exitCodeFor(error);
    }
    output.end(outcome.exitCode, outcome.completed, outcome.failed, outcome.upToDate, outcome.cancelled);
    return outcome.exitCode;
}

} // namespace km::cli
