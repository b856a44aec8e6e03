// Every local folder the manager uses, derived from the home folder, and the
// two start-up flags. Tests build one on a temporary home and point the fixed
// system folders elsewhere.
#pragma once

#include <map>
#include <string>

namespace km {

struct Folders {
    std::string home;         // $HOME
    std::string documents;    // the user's Documents folder
    std::string previousData; // documents + "/Korvane3"
    std::string data;         // home + "/Music/Korvane3"
    std::string installer;    // data + "/Installer"
    std::string staging;      // home + "/Library/Application Support/KorvaneInstall"
    std::string content;      // from the system link file, "~" expanded
    std::string components;   // home + "/Library/Audio/Plug-Ins/Components"
    std::string vst;          // home + "/Library/Audio/Plug-Ins/VST"
    std::string applications = "/Applications";
    std::string aaxSystem = "/Library/Application Support/Avid/Audio/Plug-Ins";

    bool firstRun = false;       // data folder missing after migration
    bool aaxHostPresent = false; // AAX system folder exists at start

    // All paths for `home` and `documents`; `content` stays empty until the
    // system link file is read, the flags stay false.
    static Folders forHome(const std::string& home, const std::string& documents);
    // HOME and the desktop's Documents folder (XDG, falling back to ~/Documents).
    static Folders fromEnvironment();

    std::string logPath() const;            // installer + "/log.txt"
    std::string installRecordPath() const;  // installer + "/installed.dat"
    std::string systemLinkPath() const;     // data + "/sllink.txt"
    std::string pluginSettingsPath() const; // data + "/korvane3.ini"
    std::string bq6Path() const;            // data + "/bq6.mmf"
    std::string productListPath() const;    // data + "/product.dat"
    std::string errorDumpPath() const;      // installer + "/error.txt"
};

// The user's folders that user-dirs.dirs names (XDG_DOCUMENTS_DIR, XDG_MUSIC_DIR,
// ...) by key; empty when the file is missing. The file is read below
// `configHome`, or below XDG_CONFIG_HOME (home + "/.config" without it).
std::map<std::string, std::string> xdgUserFolders(const std::string& home, const std::string& configHome);
std::map<std::string, std::string> xdgUserFolders(const std::string& home);

} // namespace km
