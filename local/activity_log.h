// The activity log: one file per run, truncated at open, one whole line per
// call, flushed before the call returns. Safe to call from several threads; a
// call after close (or after a failed open) raises IoError and never crashes.
#pragma once

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace km {

class IoError : public std::runtime_error {
public:
    IoError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

class ActivityLog {
public:
    ActivityLog() = default;
    ~ActivityLog();
    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    // Creates or truncates `path`. A failure is silent: later writes raise.
    void open(const std::string& path);
    // Writes `text` + LF (UTF-8, no mark; invalid UTF-8 in `text` becomes
    // U+FFFD) and flushes. Raises IoError.
    void write(std::string_view text);
    // Flushes and closes. Raises IoError on a failed flush or close.
    void close();

    bool isOpen() const;
    std::string path() const;

private:
    mutable std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string path_;
};

// The program's one log.
ActivityLog& programLog();
// One line to the program's log.
void DLLog(std::string_view text);

} // namespace km
