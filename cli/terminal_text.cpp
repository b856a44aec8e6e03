#include "cli/terminal_text.h"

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

// The length of the UTF-8 sequence at `s`, 0 when it is not one.
std::size_t utf8Length(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto continuation = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    const unsigned char lead = b(0);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    for (std::size_t i = 1; i < length; ++i)
        if (!continuation(i))
            return 0;
    if (length == 3 && ((lead == 0xE0 && b(1) < 0xA0) || (lead == 0xED && b(1) >= 0xA0)))
        return 0; // overlong, or a surrogate
    if (length == 4 && ((lead == 0xF0 && b(1) < 0x90) || (lead == 0xF4 && b(1) >= 0x90)))
        return 0;
    return length;
}

} // namespace

bool drawsInPlace(bool outputIsTerminal, const char* termVariable) {
    return outputIsTerminal && termVariable != nullptr && *termVariable != '\0' &&
           std::strcmp(termVariable, "dumb") != 0;
}

std::string escapedForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F)
                appendHex(out, byte);
            else
                out += static_cast<char>(byte);
            ++i;
            continue;
        }
        const std::size_t length = utf8Length(text.substr(i));
        if (length == 0) {
            appendHex(out, byte);
            ++i;
        } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // U+0080 to U+009F: C1 controls, which some terminals obey.
            appendHex(out, byte);
            appendHex(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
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
