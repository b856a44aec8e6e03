#include "cli/terminal_text.h"

#include "local/escaped_text.h"
#include "session/connect_flow.h"
#include "transfer/refresh_rules.h"

#include <cstdio>
#include <cstring>

namespace km::cli {

namespace {

void appendHex(std::string& out, unsigned char byte) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    out += text;
}

} // namespace

bool drawsInPlace(bool outputIsTerminal, const char* termVariable) {
    return outputIsTerminal && termVariable != nullptr && *termVariable != '\0' &&
           std::strcmp(termVariable, "dumb") != 0;
}

std::string escapedForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto [length, printable] = leadingChar(text);
        const std::size_t count = length == 0 ? 1 : length;
        // Line feeds and tabs shape the output; every other control is shown.
        if (printable || text.front() == '\n' || text.front() == '\t') {
            out.append(text.substr(0, count));
        } else {
            for (std::size_t i = 0; i < count; ++i)
                appendHex(out, static_cast<unsigned char>(text[i]));
        }
        text.remove_prefix(count);
    }
    return out;
}

std::string listSummary(int installs, int updates, int dropped, const std::string& installCommand) {
    std::string text;
    if (installs == 0 && updates == 0) {
        text = "Your installation is up-to-date.";
    } else {
        text = "New files are available: ";
        if (installs > 0)
            text += std::to_string(installs) + " new";
        if (installs > 0 && updates > 0)
            text += ", ";
        if (updates > 0)
            text += std::to_string(updates) + (updates == 1 ? " update" : " updates");
        text.append(". Run ").append(installCommand).append(" to install them.");
    }
    if (dropped > 0)
        text.append(" ").append(droppedPackagesText(dropped));
    return text;
}

std::string runErrorsText(const std::string& errors, const std::string& logPath, bool downloadOnly) {
    if (!downloadOnly)
        return installErrorsMessage(errors, logPath);
    return "The following errors were encountered during the download:\r\n\r\n" + errors +
           "\r\n\r\nEvery step is in the activity log \"" + logPath + "\".";
}

} // namespace km::cli
