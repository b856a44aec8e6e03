// What the window says to a screen reader after each refresh: the customer
// and status lines when they change, each package's progress in steps of a
// quarter and its end, and the end of a run. Every message is said once.
#pragma once

#include <QString>

#include <array>

namespace km {
class TqdDLThread;
}

namespace km::app {

class StatusAnnouncer;
class TformD;

class SpokenStatus {
public:
    SpokenStatus(TformD& form, StatusAnnouncer& announcer);

    // After each tick of the refresh timer; `runEnded` in the tick that
    // noticed the end of an install run.
    void afterTick(const TqdDLThread& thread, bool runEnded);
    void say(const QString& message);
    // While set, changes of the status line are not spoken (their owner speaks for them).
    void quietStatusLine(bool quiet) { quietStatus_ = quiet; }

    // Progress is spoken at these steps of percent.
    static constexpr int kProgressStep = 25;

private:
    struct RowHeard {
        int state = -1;  // the last status code spoken
        int quarter = 0; // the last progress step spoken
    };

    void rowsChanged(const TqdDLThread& thread);
    void linesChanged(bool inRun);

    TformD& form_;
    StatusAnnouncer& announcer_;
    QString customerHeard_;
    QString statusHeard_;
    bool inRun_ = false;
    bool quietStatus_ = false;
    std::size_t errorsHeard_ = 0;
    std::array<RowHeard, 201> rows_{};
};

} // namespace km::app
