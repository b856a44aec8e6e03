/*
 * Turns each step of a run into either one JSON object per line or plain text. In JSON mode
 * everything, errors included, goes to the output stream; in text mode errors and refused logins
 * go to the error stream. Both paths mask the known secrets just before writing, so a secret has
 * to be added before the first output that could hold it. Progress on a terminal leaves an
 * unfinished line behind, and a shared flag tells the next text output to wipe it first.
 */
#include "cli/event_output.h"

#include "cli/terminal_text.h"
#include "local/install_record.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace km::cli {

namespace {

using nlohmann::json;

// Text from the service or a file is data: bytes that are not UTF-8 become
// U+FFFD instead of stopping the output.
std::string dumpLine(const json& object) {
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

// CR LF and lone CR become LF: the window's texts are written for its boxes.
std::string withUnixLineBreaks(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            result += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

} // namespace

// Any value but the two named ones reads as new, so an unexpected state is not reported as
// installed.
const char* rowState(int catalogueState) {
    switch (catalogueState) {
    case kOtherVersionInstalled:
        return kStateUpdate;
    case kThisVersionInstalled:
        return kStateUpToDate;
    default:
        return kStateNew;
    }
}

// With JSON the terminal flag is forced off: no live line is ever drawn, which is why emitJson has
// none to clear and no cursor codes mix with the objects.
EventOutput::EventOutput(std::ostream& out, std::ostream& err, bool json, bool terminal)
    : out_(out), err_(err), json_(json), terminal_(terminal && !json) {}

void EventOutput::addSecret(const std::string& secret) {
    // An empty secret would match at every position, and a repeated one would only cost another
    // search.
    if (secret.empty() || std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end())
        return;
    secrets_.push_back(secret);
    // A key that holds another is masked first, whole.
    std::stable_sort(secrets_.begin(), secrets_.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

// Works on its own copy of the text and returns it with each secret replaced by three asterisks,
// whatever the secret's length.
std::string EventOutput::masked(std::string text) const {
    auto mask = [&text](const std::string& secret) {
        if (secret.empty())
            return;
        // The search resumes behind the three asterisks just written. With a secret of "*" it
        // would otherwise find its own replacement again and never end.
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    };
    // Longest first matters here: with the secrets "abc" and "abcdef", masking "abc" first would
    // turn "abcdef" into "***def" and show its tail.
    for (const std::string& secret : secrets_) {
        mask(secret);
        if (json_) {
            // The key as a JSON string writes it, should it hold a quote or a backslash.
            const std::string quoted = dumpLine(secret);
            // The outer quotes are dropped because the secret may sit in the middle of a longer
            // string: a"b is searched for as a\"b.
            mask(quoted.substr(1, quoted.size() - 2));
        }
    }
    return text;
}

void EventOutput::clearLiveLine() {
    if (liveLine_) {
        // Goes to the output stream even when the coming text is for the error stream, since the
        // live line was drawn there.
        out_ << "\r\x1b[K" << std::flush;
        liveLine_ = false;
    }
}

void EventOutput::emitJson(const std::string& line) {
    // Masked after the whole line is written, so that no field can carry the key.
    out_ << masked(line) << '\n' << std::flush;
}

void EventOutput::emitText(std::ostream& stream, const std::string& text) {
    clearLiveLine();
    // Masking comes before escaping: a secret whose bytes had been rewritten for the terminal
    // would no longer match.
    stream << escapedForTerminal(masked(withUnixLineBreaks(text))) << '\n' << std::flush;
}

void EventOutput::status(const std::string& serviceStatus, const std::optional<std::string>& newestVersion,
                         bool newer) {
    if (json_) {
        emitJson(dumpLine(
            {{"event", "status"},
             {"service", serviceStatus},
             {"newest_version", newestVersion ? nlohmann::json(*newestVersion) : nlohmann::json(nullptr)},
             {"newer", newer}}));
        return;
    }
    // The text form does not show `newer`; only the JSON event carries it.
    emitText(out_, "Service status: " + serviceStatus);
    if (newestVersion)
        emitText(out_, "Newest manager version: " + *newestVersion);
}

void EventOutput::notice(const std::string& text) {
    if (json_)
        emitJson(dumpLine({{"event", "notice"}, {"text", text}}));
    else
        emitText(out_, text);
}

void EventOutput::login(bool ok, const std::string& text) {
    if (json_)
        emitJson(dumpLine({{"event", "login"}, {"ok", ok}, {"text", text}}));
    else
        emitText(ok ? out_ : err_, text);
}

void EventOutput::row(const RowEvent& row) {
    if (json_) {
        emitJson(dumpLine({{"event", "row"},
                           {"id", row.id},
                           {"name", row.name},
                           {"version", row.version},
                           {"size", row.size},
                           {"state", row.state}}));
        return;
    }
    // Tabs separate the fields: one inside a field is written as \x09.
    const auto field = [](const std::string& text) {
        // Done per field before the join, so the joined row has exactly four tabs, even when
        // fields are empty, and can be split by position.
        std::string out;
        for (const char c : text)
            out += c == '\t' ? std::string("\\x09") : std::string(1, c);
        return out;
    };
    emitText(out_, field(row.id) + "\t" + field(row.name) + "\t" + field(row.version) + "\t" +
                       field(row.size) + "\t" + field(row.state));
}

void EventOutput::summary(const std::string& text) {
    if (json_)
        emitJson(dumpLine({{"event", "summary"}, {"text", text}}));
    else
        emitText(out_, text);
}

// Text shows the place in the run, as in "[2/5] id name"; the JSON event leaves position and count
// out.
void EventOutput::started(const std::string& id, const std::string& name, int position, int count) {
    if (json_) {
        emitJson(dumpLine({{"event", "started"}, {"id", id}, {"name", name}}));
        return;
    }
    std::string line =
        std::string("[").append(std::to_string(position)).append("/").append(std::to_string(count));
    emitText(out_, line.append("] ").append(id).append(" ").append(name));
}

void EventOutput::progress(const ProgressEvent& p) {
    if (json_) {
        // The percentage is rounded to one decimal: 42.36 becomes 423.6, then 424, then 42.4.
        nlohmann::json event = {{"event", "progress"},
                                {"id", p.id},
                                {"downloading", p.downloading},
                                {"percent", std::round(static_cast<double>(p.percent) * 10.0) / 10.0},
                                {"bytes", p.bytes},
                                {"total", p.total},
                                {"speed_kBps", p.speed},
                                {"text", p.line}};
        // The keys for copying and for a delta are present only when they apply, so a reader has
        // to take a missing one as false.
        if (p.copying)
            event["copying"] = true;
        if (p.deltaBytes > 0) {
            event["delta"] = true;
            event["planned_bytes"] = p.deltaBytes;
        }
        emitJson(dumpLine(event));
        return;
    }
    const std::string line = "  " + p.id + ": " + p.line;
    // Bypasses emitText, which would end the line and so prevent the redraw; the flag set below
    // hands the clearing to the next text output.
    if (terminal_) {
        // Redrawn in place; the clear-to-end removes a longer earlier text.
        out_ << '\r' << escapedForTerminal(masked(line)) << "\x1b[K" << std::flush;
        liveLine_ = true;
        return;
    }
    // Not a terminal: one plain line per quarter of a download.
    if ((!p.downloading && !p.copying) || p.total <= 0)
        return;
    // Cut down to whole quarters: 24.9 gives 0, 25 gives 1 and 100 gives 4, so a steadily rising
    // download prints at most five lines.
    const int quarter = static_cast<int>(p.percent) / 25;
    // For one package, 3, 10, 26, 60 and 100 percent print at 3, 26, 60 and 100. Another id prints
    // at once, whatever its quarter; only the last id is remembered, so a package that returns
    // after another starts over.
    if (p.id == plainProgressId_ && quarter <= plainQuarter_)
        return;
    plainProgressId_ = p.id;
    plainQuarter_ = quarter;
    emitText(out_, line);
}

void EventOutput::finished(const std::string& id, const std::string& name, const std::string& state) {
    if (json_) {
        emitJson(dumpLine({{"event", "finished"}, {"id", id}, {"name", name}, {"state", state}}));
        return;
    }
    emitText(out_, "  " + id + ": " + state);
}

void EventOutput::error(const std::string& text) {
    if (json_)
        emitJson(dumpLine({{"event", "error"}, {"text", text}}));
    else
        emitText(err_, text);
}

void EventOutput::message(const std::string& text) {
    if (json_)
        emitJson(dumpLine({{"event", "message"}, {"text", text}}));
    else
        emitText(out_, text);
}

// Text output shows `text` alone, so whatever a person must read has to be in it; the fields reach
// only JSON readers.
void EventOutput::report(const std::string& event, const std::string& text,
                         const std::vector<EventField>& fields, bool toError) {
    if (!json_) {
        emitText(toError ? err_ : out_, text);
        return;
    }
    nlohmann::json object = {{"event", event}};
    // The visit stores each value under its own JSON type, so a number stays 3 and not "3". The
    // text is set after the fields and replaces a field of that name.
    for (const EventField& field : fields)
        std::visit([&object, &field](const auto& v) { object[field.first] = v; }, field.second);
    object["text"] = text;
    emitJson(dumpLine(object));
}

// In text mode the counts are not printed; the call only wipes a live line still on screen, so
// that the shell's prompt does not land behind it.
void EventOutput::end(int exitCode, int completed, int failed, int upToDate, bool cancelled) {
    if (json_) {
        emitJson(dumpLine({{"event", "end"},
                           {"exit_code", exitCode},
                           {"completed", completed},
                           {"failed", failed},
                           {"up_to_date", upToDate},
                           {"cancelled", cancelled}}));
        return;
    }
    clearLiveLine();
}

} // namespace km::cli
