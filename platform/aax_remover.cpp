/*
 * Locates the removal program relative to the running executable and builds its argument vector.
 */
#include "platform/aax_remover.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace km::platform {
namespace {

bool isProgram(const std::string& path) {
    struct stat st {};
    // Folders can pass X_OK too, hence the regular file test; stat follows links, so a link to a
    // program counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string aaxRemoverProgram() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path folder = ec ? std::filesystem::path("/usr/bin") : self.parent_path();
    std::string beside = (folder / kAaxRemoverName).string();
    if (isProgram(beside))
        return beside;
    // From /usr/bin this gives /usr/libexec/korvane-manager/km-aax-remove, returned without
    // checking that it exists.
    return (folder.parent_path() / "libexec" / "korvane-manager" / kAaxRemoverName).string();
}

CommandLine aaxRemoverCommand(const std::string& aaxFolder, const std::vector<std::string>& files,
                              const std::vector<std::string>& folders) {
    // Both markers are added even for empty lists, because the program rejects arguments lacking
    // either. Files come first so that their folders can be empty by their turn.
    CommandLine command{aaxRemoverProgram(), aaxFolder, std::string(kAaxRemoverFiles)};
    command.insert(command.end(), files.begin(), files.end());
    command.emplace_back(kAaxRemoverFolders);
    command.insert(command.end(), folders.begin(), folders.end());
    return command;
}

} // namespace km::platform
