#include "local/side_files.h"

#include "local/file_io.h"
#include "local/ini_file.h"
#include "local/path_text.h"
#include "local/system_link.h"
#include "local/text_codec.h"
#include "local/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace km {

namespace {

constexpr std::size_t kBq6Size = 0x1001C; // 65,564
constexpr const char* kSystemLinkError = "Error initializing installer. Please contact tech support!";

// Fills the file in place (the plug-in maps it, so it is not replaced by a
// new file). Throws FileError naming the step that failed.
void fillWithZeros(const std::string& path, std::size_t size) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd)
        throw FileError("Cannot open file", path, errno);
    const std::vector<char> zeros(size, '\0');
    if (const int err = writeAll(fd.get(), zeros.data(), size); err != 0)
        throw FileError("Cannot write file", path, err);
    if (const int err = fd.close(); err != 0)
        throw FileError("Cannot close file", path, err);
}

} // namespace

void MigrateFile(const Folders& folders, const std::string& name) {
    const std::string source = folders.previousData + PathSep() + name;
    if (!fileExists(source))
        return;
    // This is a copy: the file in the previous folder stays where it is.
    writeFileAtomic(folders.data + PathSep() + name, readWholeFile(source));
}

void prepareDataFolders(Folders& folders) {
    if (!dirExists(folders.data) && dirExists(folders.previousData)) {
        // Made before the copies, since one of them goes into the Installer folder.
        makeDirs(folders.installer);
        for (const char* name : {"sllink.txt", "korvane3.ini", "Installer/installed.dat"})
            MigrateFile(folders, name);
    }
    // Tested before makeDirs below, which would hide a first run by creating the folder.
    folders.firstRun = !dirExists(folders.data);
    // Failures stay silent: later opens in these folders report them.
    makeDirs(folders.data);
    makeDirs(folders.installer);
}

void prepareStagingFolder(const Folders& folders) {
    makeDirs(folders.staging);
}

void detectAaxHost(Folders& folders) {
    folders.aaxHostPresent = dirExists(folders.aaxSystem);
}

void forcePluginSettings(const Folders& folders) {
    // Loading the file first keeps its other keys; only the four below are overwritten.
    IniFile ini(folders.pluginSettingsPath());
    ini.writeString("General", "OWL", "0");
    ini.writeString("General", "OOW", "2");
    ini.writeString("General", "OHL", "15");
    ini.writeString("General", "UseLOD", "0");
    ini.updateFile();
}

void initBq6File(const Folders& folders) {
    const std::string path = folders.bq6Path();
    try {
        fillWithZeros(path, kBq6Size);
    } catch (const FileError& e) {
        throw SideFileError("Cannot init BQ6 file [" + path + "] " + e.what());
    }
}

std::string readSystemLink(const Folders& folders) {
    const std::string path = folders.systemLinkPath();
    try {
        if (!fileExists(path)) {
            writeFileAtomic(path, textListBytes({kDefaultContentFolder}));
            return contentFolderOfLine(kDefaultContentFolder, folders.home);
        }
        return contentFolderOfSystemLink(readWholeFile(path), folders.home);
    } catch (const std::exception&) {
        throw SideFileError(kSystemLinkError);
    }
}

} // namespace km
