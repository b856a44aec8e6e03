#include "cli/command_line.h"

#include "cli/exit_codes.h"
#include "local/settings.h"

#include <CLI/CLI.hpp>

namespace km::cli {

namespace {

// An empty folder name would silently mean the current folder, or no folder at all.
const CLI::Validator kFolderName(
    [](const std::string& name) {
        return name.empty() ? std::string("an empty folder name") : std::string();
    },
    "DIR", "folder name");

} // namespace

ParsedCommandLine parseCommandLine(int argc, const char* const* argv) {
    CliRequest request;
    CLI::App app{"Korvane Manager from a terminal: installs and updates the Korvane packages.\n"
                 "The customer key comes from the key remembered by an earlier connect, from "
                 "--key-file FILE, or from the environment variable KM_CUSTOMER_KEY.",
                 "korvane-manager-cli"};
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", std::string("korvane-manager-cli ") + settings::kProgramVersion);
    // Options of the program may also follow the command.
    app.fallthrough();
    app.add_flag("--json", request.json, "One JSON object per line for every event");
    app.add_option("--key-file", request.keyFile, "Read the customer key from the first line of FILE")
        ->type_name("FILE");

    CLI::App* status = app.add_subcommand("status", "Service status and the newest manager version");
    CLI::App* list = app.add_subcommand("list", "The packages offered to this customer and their state");
    list->add_option("--from", request.from, "List the packages of a portable download folder (no network)")
        ->type_name("DIR")
        ->check(kFolderName);
    CLI::App* install = app.add_subcommand("install", "Install the packages named, --all or --updates");
    CLI::Option* ids = install->add_option("ID", request.ids, "Package identifiers, as `list` shows them");
    CLI::Option* all = install->add_flag("--all", request.all,
                                         "Every new package and every update (what the window chooses)");
    CLI::Option* updates =
        install->add_flag("--updates", request.updates, "Only packages with another version installed");
    all->excludes(ids)->excludes(updates);
    updates->excludes(ids);
    CLI::Option* from =
        install->add_option("--from", request.from, "Install from a portable download folder (no network)")
            ->type_name("DIR")
            ->check(kFolderName);
    install
        ->add_flag("--trust-unvouched", request.trustUnvouched,
                   "With --from: also install archives that no service vouched for")
        ->needs(from);

    CLI::App* download = app.add_subcommand(
        "download", "Download archives into a portable folder for a computer without internet");
    download->add_option("--to", request.to, "The portable download folder (made when missing)")
        ->type_name("DIR")
        ->check(kFolderName)
        ->required();
    CLI::Option* downloadIds =
        download->add_option("ID", request.ids, "Package identifiers, as `list` shows them");
    CLI::Option* downloadAll =
        download->add_flag("--all", request.all, "Every offered package (the default)");
    CLI::Option* downloadUpdates =
        download->add_flag("--updates", request.updates, "Only packages the folder holds in another version");
    downloadAll->excludes(downloadIds)->excludes(downloadUpdates);
    downloadUpdates->excludes(downloadIds);
    CLI::App* uninstall = app.add_subcommand("uninstall", "Remove every Korvane file from this computer");
    uninstall->add_flag("--yes", request.yes, "Do not ask before removing");

    CLI::App* library = app.add_subcommand("library", "Move, verify or repair the installed sound library");
    library->require_subcommand(1, 1);
    CLI::App* move = library->add_subcommand("move", "Move the sound library to the folder DEST");
    move->add_option("DEST", request.destination, "A new or empty folder, typically on another drive")
        ->required();
    CLI::App* verify =
        library->add_subcommand("verify", "Check the installed files against their staged archives");
    verify->add_option("ID", request.ids, "Package identifiers (all recorded packages when none)");
    verify->add_flag("--repair", request.repair, "Restore damaged or missing files from their archives");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return {std::nullopt, kExitOk, app.help()};
    } catch (const CLI::CallForAllHelp&) {
        return {std::nullopt, kExitOk, app.help("", CLI::AppFormatMode::All)};
    } catch (const CLI::CallForVersion& version) {
        return {std::nullopt, kExitOk, std::string(version.what()) + "\n"};
    } catch (const CLI::ExtrasError&) {
        // Not echoed: the unexpected word may well be a customer key.
        return {std::nullopt, kExitUsage,
                "Unexpected arguments. The customer key is never an argument: give --key-file FILE or set "
                "KM_CUSTOMER_KEY.\nRun with --help for more information.\n"};
    } catch (const CLI::ParseError& error) {
        return {std::nullopt, kExitUsage,
                std::string(error.what()) + "\nRun with --help for more information.\n"};
    }

    if (status->parsed())
        request.command = Command::Status;
    else if (list->parsed())
        request.command = Command::List;
    else if (download->parsed())
        request.command = Command::Download;
    else if (uninstall->parsed())
        request.command = Command::Uninstall;
    else if (move->parsed())
        request.command = Command::LibraryMove;
    else if (verify->parsed())
        request.command = Command::LibraryVerify;
    else
        request.command = Command::Install;
    if (request.command == Command::Install && request.ids.empty() && !request.all && !request.updates)
        return {std::nullopt, kExitUsage, "install: name the packages, or give --all or --updates\n"};
    if (request.command == Command::Download && request.ids.empty() && !request.updates)
        request.all = true;
    return {request, kExitOk, {}};
}

} // namespace km::cli
