// Everything the command line tells its user, as text or as JSON lines. On a
// terminal the package in progress has one line redrawn in place; any other
// output first clears it. The customer key is masked wherever it would appear.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace km::cli {

// The state words of rows and finished packages (also the JSON values).
inline constexpr const char* kStateNew = "new";
inline constexpr const char* kStateUpdate = "update";
inline constexpr const char* kStateUpToDate = "up-to-date";
inline constexpr const char* kStateCompleted = "completed";
inline constexpr const char* kStateFailed = "failed";
inline constexpr const char* kStateCancelled = "cancelled";
inline constexpr const char* kStateNotRun = "not-run";

// The row state word of a catalogue state (0, 1, 2).
const char* rowState(int catalogueState);

// A named field of a JSON event.
using EventField = std::pair<std::string, std::variant<std::string, std::int64_t, bool>>;

struct RowEvent {
    std::string id, name, version, size, state;
};

struct ProgressEvent {
    std::string id;
    std::string line;         // the window's status line: "42% of 12346kB @678kB/s", or the current step
    bool downloading = false; // bytes of an archive coming from the service
    float percent = 0;
    std::int64_t bytes = 0;
    std::int64_t total = 0;      // 0 when the reply announced no size
    int speed = 0;               // kB/s
    std::int64_t deltaBytes = 0; // an update rebuilt from the staged archive: the bytes it fetches
    bool copying = false;        // bytes of an archive copied from a download folder
};

class EventOutput {
public:
    EventOutput(std::ostream& out, std::ostream& err, bool json, bool terminal);

    // A customer key to mask, exactly as it was or will be sent (trimmed).
    void addSecret(const std::string& secret);
    bool json() const { return json_; }

    // `newestVersion` is empty when it could not be fetched (JSON null).
    void status(const std::string& serviceStatus, const std::optional<std::string>& newestVersion,
                bool newer);
    void notice(const std::string& text);
    void login(bool ok, const std::string& text);
    void row(const RowEvent& row);
    void summary(const std::string& text);
    void started(const std::string& id, const std::string& name, int position, int count);
    void progress(const ProgressEvent& progress);
    void finished(const std::string& id, const std::string& name, const std::string& state);
    // An error line of the run, or the reason a command cannot go on.
    void error(const std::string& text);
    // A plain message (text: standard output).
    void message(const std::string& text);
    // An event of a command's own kind: `text` as a line (standard error
    // when `toError`), or one JSON object of `event`, `fields` and the text.
    void report(const std::string& event, const std::string& text, const std::vector<EventField>& fields,
                bool toError = false);
    void end(int exitCode, int completed, int failed, int upToDate, bool cancelled);

private:
    void emitJson(const std::string& line);
    void emitText(std::ostream& stream, const std::string& text);
    void clearLiveLine();
    std::string masked(std::string text) const;

    std::ostream& out_;
    std::ostream& err_;
    bool json_;
    bool terminal_;
    bool liveLine_ = false;
    std::vector<std::string> secrets_; // longest first
    // Plain (not terminal) progress: the last quarter printed per package.
    std::string plainProgressId_;
    int plainQuarter_ = -1;
};

} // namespace km::cli
