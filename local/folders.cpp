/*
 * Builds the set of local paths from two roots, the home folder and the Documents folder.
 * fromEnvironment takes home from HOME or the account database, looks up Documents in the XDG file
 * and hands both to forHome, which only joins strings and touches no disk. The path methods append
 * a file name to the data or installer folder, so those fields must be filled in first.
 */
#include "local/folders.h"

#include "local/file_io.h"
#include "local/text_codec.h"
#include "local/text_rules.h"

#include <cstdlib>
#include <map>
#include <pwd.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace km {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string homeFolder() {
    std::string home = environment("HOME");
    // HOME set to an empty string counts as unset.
    if (!home.empty())
        return home;
    // Without HOME every path would hang off the root folder; the account's
    // own home folder is the sane stand-in.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when no entry matches, so the found pointer needs its own test.
    // pw_dir points into buffer and is copied into the result before buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return home;
}

} // namespace

// The XDG_*_DIR lines of user-dirs.dirs: a quoted path that is either
// absolute or starts with $HOME; other lines are skipped.
std::map<std::string, std::string> xdgUserFolders(const std::string& home) {
    std::string config = environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored as if unset.
    if (config.empty() || config.front() != '/')
        config = home + "/.config";
    return xdgUserFolders(home, config);
}

std::map<std::string, std::string> xdgUserFolders(const std::string& home, const std::string& configHome) {
    std::string bytes;
    try {
        bytes = decodeWithMark(readWholeFile(configHome + "/user-dirs.dirs")).text;
    } catch (const FileError&) {
        return {};
    }
    std::map<std::string, std::string> folders;
    for (const std::string& raw : splitLines(bytes)) {
        std::string_view line = trimmedOws(raw);
        const std::size_t equals = line.find('=');
        // The first accepted line of a name wins; a line rejected further down stores nothing, so
        // a later one with the same name can still count.
        if (!line.starts_with("XDG_") || equals == std::string_view::npos ||
            folders.contains(std::string(line.substr(0, equals))))
            continue;
        const std::string key(line.substr(0, equals));
        line.remove_prefix(equals + 1);
        // The length test keeps a lone quote from passing as both the opening and the closing one.
        if (line.size() < 2 || line.front() != '"' || line.back() != '"')
            continue;
        line = line.substr(1, line.size() - 2);
        std::string path;
        if (line.starts_with("$HOME"))
            path = home + std::string(line.substr(5));
        else if (line.starts_with("/"))
            path = line;
        else
            continue;
        // With home "/home/u", "$HOME/Docs/" ends up as "/home/u/Docs"; a bare "/" keeps its
        // slash.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        folders[key] = path;
    }
    return folders;
}

Folders Folders::forHome(const std::string& home, const std::string& documents) {
    Folders f;
    f.home = home;
    f.documents = documents;
    f.previousData = documents + "/Korvane3";
    f.data = home + "/Music/Korvane3";
    f.installer = f.data + "/Installer";
    f.staging = home + "/Library/Application Support/KorvaneInstall";
    f.components = home + "/Library/Audio/Plug-Ins/Components";
    f.vst = home + "/Library/Audio/Plug-Ins/VST";
    return f;
}

Folders Folders::fromEnvironment() {
    std::string home = homeFolder();
    // Indexing yields an empty string for a missing key, which leads to the fallback below.
    std::string documents = xdgUserFolders(home)["XDG_DOCUMENTS_DIR"];
    if (documents.empty())
        documents = home + "/Documents";
    return forHome(home, documents);
}

std::string Folders::logPath() const {
    return installer + "/log.txt";
}
std::string Folders::installRecordPath() const {
    return installer + "/installed.dat";
}
std::string Folders::systemLinkPath() const {
    return data + "/sllink.txt";
}
std::string Folders::pluginSettingsPath() const {
    return data + "/korvane3.ini";
}
std::string Folders::bq6Path() const {
    return data + "/bq6.mmf";
}
std::string Folders::productListPath() const {
    return data + "/product.dat";
}
std::string Folders::errorDumpPath() const {
    return installer + "/error.txt";
}

} // namespace km
