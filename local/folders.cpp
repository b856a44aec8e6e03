#include "local/folders.h"

#include "local/file_io.h"
#include "local/path_text.h"
#include "local/text_codec.h"
#include "local/text_rules.h"

#include <cstdlib>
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
    if (!home.empty())
        return home;
    // Without HOME every path would hang off the root folder; the account's
    // own home folder is the sane stand-in.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return home;
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a quoted path that is either absolute
// or starts with $HOME. Empty when the file or the line is missing.
std::string xdgDocuments(const std::string& home) {
    std::string config = environment("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/')
        config = home + "/.config";
    std::string bytes;
    try {
        bytes = readWholeFile(config + "/user-dirs.dirs");
    } catch (const FileError&) {
        return {};
    }
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    for (const std::string& raw : splitLines(bytes)) {
        std::string_view line = trimmedOws(raw);
        if (!line.starts_with(kKey))
            continue;
        line.remove_prefix(kKey.size());
        if (line.size() < 2 || line.front() != '"' || line.back() != '"')
            return {};
        line = line.substr(1, line.size() - 2);
        std::string path;
        if (line.starts_with("$HOME"))
            path = home + std::string(line.substr(5));
        else if (line.starts_with("/"))
            path = line;
        else
            return {};
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }
    return {};
}

} // namespace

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
    std::string documents = xdgDocuments(home);
    if (documents.empty())
        documents = home + "/Documents";
    return forHome(home, documents);
}

std::string Folders::logPath() const {
    return NormalizeSlashes(installer + "/log.txt");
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
