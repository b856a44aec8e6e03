// korvane-manager-cli: the manager from a terminal.
#include "cli/run_cli.h"

int main(int argc, char** argv) {
    return km::cli::runCli(argc, argv, km::ManagerServices::forThisSystem());
}
