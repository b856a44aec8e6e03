#include "install/aax_copy.h"

namespace km {
namespace {

constexpr const char* kBundles[] = {"Korvane.aaxplugin", "blendQ6.aaxplugin"};
constexpr const char* kProductBundle = "Korvane.aaxplugin";

} // namespace

std::string appleScriptLiteral(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

std::string shellQuoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string copyAaxScript(std::string_view staging, std::string_view aaxSystem) {
    std::string script;
    for (const char* bundle : kBundles) {
        if (!script.empty()) {
            script += '\r';
        }
        script += "set sf to " + appleScriptLiteral(std::string(staging) + "/" + bundle) + "\r";
        script += "set df to " + appleScriptLiteral(aaxSystem) + "\r";
        script += " do shell script \"cp -R \" & quoted form of sf & \" \" & quoted form of df"
                  " with administrator privileges";
    }
    return script;
}

std::string removeAaxScript(std::string_view aaxSystem) {
    return "set df to " + appleScriptLiteral(shellQuoted(std::string(aaxSystem) + "/" + kProductBundle)) +
           "\r do shell script \"rm -R \" & df with administrator privileges";
}

std::vector<platform::CommandLine> copyAaxCommands(const Folders& folders) {
    std::vector<platform::CommandLine> commands;
    for (const char* bundle : kBundles) {
        // "-t": the destination must be an existing folder. Without it a missing
        // AAX folder would be created as a copy of the first bundle.
        commands.push_back({"cp", "-R", "-t", folders.aaxSystem, folders.staging + "/" + bundle});
    }
    return commands;
}

std::vector<platform::CommandLine> removeAaxCommands(const Folders& folders) {
    return {{"rm", "-R", folders.aaxSystem + "/" + kProductBundle}};
}

void CopyAAX1(const Folders& folders, platform::PrivilegedRunner& runner) {
    if (!runner.runAsAdmin(copyAaxCommands(folders))) {
        throw AaxError(kCopyAaxFailed);
    }
}

void DeleteAAX(const Folders& folders, platform::PrivilegedRunner& runner) {
    if (!runner.runAsAdmin(removeAaxCommands(folders))) {
        throw AaxError(kRemoveAaxFailed);
    }
}

} // namespace km
