#include "cli/command_line.h"

#include "cli/exit_codes.h"
#include "local/settings.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace km::cli {

namespace {

// An empty folder name would silently mean the current folder, or no folder at all.
const CLI::Validator kFolderName(
    [](const std::string& name) {
        return name.empty() ? std::string("an empty folder name") : std::string();
    },
    // No description: the help shows the option's own type name, DIR.
    "", "folder name");

// The subcommands, to tell afterwards which one was given.
struct Commands {
    CLI::App* status = nullptr;
    CLI::App* list = nullptr;
    CLI::App* install = nullptr;
    CLI::App* download = nullptr;
    CLI::App* uninstall = nullptr;
    CLI::App* move = nullptr;
    CLI::App* verify = nullptr;
};

// ID..., --all and --updates, of which one kind may be given.
void addSelection(CLI::App* command, CliRequest& request, const char* allText, const char* updatesText) {
    CLI::Option* ids = command->add_option("ID", request.ids, "Package identifiers, as `list` shows them");
    CLI::Option* all = command->add_flag("--all", request.all, allText);
    CLI::Option* updates = command->add_flag("--updates", request.updates, updatesText);
    all->excludes(ids)->excludes(updates);
    updates->excludes(ids);
}

// status, list, install and download: what reaches the service or a portable folder.
void addPackageCommands(CLI::App& app, CliRequest& request, Commands& commands) {
    commands.status = app.add_subcommand("status", "Service status and the newest manager version");
    commands.list = app.add_subcommand("list", "The packages offered to this customer and their state");
    commands.list
        ->add_option("--from", request.from, "List the packages of a portable download folder (no network)")
        ->type_name("DIR")
        ->check(kFolderName);

    CLI::App* install = app.add_subcommand("install", "Install the packages named, --all or --updates");
    addSelection(install, request, "Every new package and every update (what the window chooses)",
                 "Only packages with another version installed");
    CLI::Option* from =
        install->add_option("--from", request.from, "Install from a portable download folder (no network)")
            ->type_name("DIR")
            ->check(kFolderName);
    install
        ->add_flag(
            "--trust-unvouched", request.trustUnvouched,
            "With --from: accepted and ignored (the folder's catalogue or signed list proves each archive)")
        ->needs(from);
    install
        ->add_flag("--allow-downgrade", request.allowDowngrade,
                   "With --from: also install versions older than the installed ones")
        ->needs(from);
    commands.install = install;

    CLI::App* download = app.add_subcommand(
        "download", "Download archives into a portable folder for a computer without internet");
    download->add_option("--to", request.to, "The portable download folder (made when missing)")
        ->type_name("DIR")
        ->check(kFolderName)
        ->required();
    addSelection(download, request, "Every offered package (the default)",
                 "Only packages the folder holds in another version");
    commands.download = download;
}

// uninstall and library move/verify: what works on the installed files.
void addLocalCommands(CLI::App& app, CliRequest& request, Commands& commands) {
    commands.uninstall = app.add_subcommand("uninstall", "Remove every Korvane file from this computer");
    commands.uninstall->add_flag("--yes", request.yes, "Do not ask before removing");

    CLI::App* library = app.add_subcommand("library", "Move, verify or repair the installed sound library");
    library->require_subcommand(1, 1);
    commands.move = library->add_subcommand("move", "Move the sound library to the folder DEST");
    commands.move
        ->add_option("DEST", request.destination, "A new or empty folder, typically on another drive")
        ->required();
    commands.verify =
        library->add_subcommand("verify", "Check the installed files against their staged archives");
    commands.verify->add_option("ID", request.ids, "Package identifiers (all recorded packages when none)");
    commands.verify->add_flag("--repair", request.repair,
                              "Restore damaged or missing files from their archives");
}

// The commands a user may type first, for the answer to a mistyped one.
constexpr const char* kCommandNames = "status, list, install, download, uninstall, library";

// True for a word that reads as a command a user typed (lower-case letters
// and hyphens) or, starting with '-', as an option name (letters, digits and
// hyphens): such a word can be echoed, where anything else might be a
// customer key.
bool looksLikeAName(const std::string& word) {
    if (word.empty() || word.size() > 40)
        return false;
    const bool option = word.starts_with("-");
    for (const char c : word) {
        const bool fits = (c >= 'a' && c <= 'z') || c == '-' ||
                          (option && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')));
        if (!fits)
            return false;
    }
    return true;
}

// The first word that is neither an option of the program nor its value: the command the user meant.
std::optional<std::string> firstCommandWord(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--key-file") {
            ++i;
            continue;
        }
        if (!word.starts_with("-"))
            return word;
    }
    return std::nullopt;
}

bool isCommandName(const std::string& word) {
    for (const char* name : {"status", "list", "install", "download", "uninstall", "library"})
        if (word == name)
            return true;
    return false;
}

const std::string kMoreHelp = "Run with --help for more information.\n";
// Not echoed: the unexpected word may well be a customer key.
const std::string kNotAnArgument =
    "Unexpected arguments. The customer key is never an argument: give --key-file FILE or set "
    "KM_CUSTOMER_KEY.\n";

// The answer to words that no command takes: a mistyped command or option
// is named (only up to an '=', which may be followed by a secret).
std::string unexpectedWordsText(const std::vector<std::string>& extras, int argc, const char* const* argv) {
    const std::optional<std::string> command = firstCommandWord(argc, argv);
    if (command && !isCommandName(*command)) {
        if (!looksLikeAName(*command))
            return kNotAnArgument + kMoreHelp;
        return "unknown command " + *command + "\nCommands: " + kCommandNames + "\n" + kMoreHelp;
    }
    for (const std::string& extra : extras) {
        if (!extra.starts_with("-"))
            continue;
        const std::string name = extra.substr(0, extra.find('='));
        if (!looksLikeAName(name))
            continue;
        // Someone looking for a way to give the key is told the ways there are.
        const bool aboutTheKey = name.find("key") != std::string::npos;
        return "unknown option " + name + "\n" + (aboutTheKey ? kNotAnArgument : std::string()) + kMoreHelp;
    }
    return kNotAnArgument + kMoreHelp;
}

// Parses; what ends the program at once (help, version, a usage error) comes back.
std::optional<ParsedCommandLine> parseOrAnswer(CLI::App& app, int argc, const char* const* argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return ParsedCommandLine{std::nullopt, kExitOk, app.help()};
    } catch (const CLI::CallForAllHelp&) {
        return ParsedCommandLine{std::nullopt, kExitOk, app.help("", CLI::AppFormatMode::All)};
    } catch (const CLI::CallForVersion& version) {
        return ParsedCommandLine{std::nullopt, kExitOk, std::string(version.what()) + "\n"};
    } catch (const CLI::ExtrasError&) {
        return ParsedCommandLine{std::nullopt, kExitUsage,
                                 unexpectedWordsText(app.remaining(true), argc, argv)};
    } catch (const CLI::ParseError& error) {
        // A mistyped command leaves the program without one.
        const std::optional<std::string> command = firstCommandWord(argc, argv);
        if (command && !isCommandName(*command))
            return ParsedCommandLine{std::nullopt, kExitUsage, unexpectedWordsText({}, argc, argv)};
        return ParsedCommandLine{std::nullopt, kExitUsage, std::string(error.what()) + "\n" + kMoreHelp};
    }
    return std::nullopt;
}

Command commandOf(const Commands& commands) {
    if (commands.status->parsed())
        return Command::Status;
    if (commands.list->parsed())
        return Command::List;
    if (commands.download->parsed())
        return Command::Download;
    if (commands.uninstall->parsed())
        return Command::Uninstall;
    if (commands.move->parsed())
        return Command::LibraryMove;
    if (commands.verify->parsed())
        return Command::LibraryVerify;
    return Command::Install;
}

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
    Commands commands;
    addPackageCommands(app, request, commands);
    addLocalCommands(app, request, commands);
    if (std::optional<ParsedCommandLine> answer = parseOrAnswer(app, argc, argv))
        return *answer;

    request.command = commandOf(commands);
    if (request.command == Command::Install && request.ids.empty() && !request.all && !request.updates)
        return {std::nullopt, kExitUsage, "install: name the packages, or give --all or --updates\n"};
    if (request.command == Command::Download && request.ids.empty() && !request.updates)
        request.all = true;
    return {request, kExitOk, {}};
}

} // namespace km::cli
