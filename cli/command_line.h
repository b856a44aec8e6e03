// The command line: four commands and the options that go with them. The
// customer key is deliberately not an option: other users can read a
// process's arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace km::cli {

enum class Command { Status, List, Install, Download, Uninstall, LibraryMove, LibraryVerify };

struct CliRequest {
    Command command = Command::Status;
    std::vector<std::string> ids; // install ID...
    bool all = false;             // install --all
    bool updates = false;         // install --updates
    std::string from;             // list/install --from DIR: a portable download folder
    std::string to;               // download --to DIR
    bool trustUnvouched = false;  // install --from: accepted and ignored (the folder's proof is enough)
    bool allowDowngrade = false;  // install --from: also versions older than the recorded ones
    bool yes = false;             // uninstall --yes
    std::string destination;      // library move DEST
    bool repair = false;          // library verify --repair
    bool json = false;            // one JSON object per line
    std::optional<std::string> keyFile;
};

struct ParsedCommandLine {
    std::optional<CliRequest> request; // empty: print `text` and exit with `exitCode`
    int exitCode = 0;
    std::string text; // help (exit 0, standard output) or the usage error (standard error)
};

ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

} // namespace km::cli
