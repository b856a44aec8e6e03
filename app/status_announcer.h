// Speaks short status messages through the screen reader without moving the
// focus. Orca presents an object of the notification role when it becomes
// shown (and no label change, status-bar text or alert event of Qt 6.4), so
// each message is put into an invisible notification that is then shown.
// Orca reads a notification's text when it gets to the event, which may be
// a while later: a few notifications take turns, so that a later message
// never overwrites one still waiting to be read.
#pragma once

#include <QLabel>
#include <QStringList>
#include <QTimer>

#include <array>

namespace km::app {

// One invisible notification object.
class SpokenNote : public QLabel {
    Q_OBJECT
public:
    explicit SpokenNote(QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override {}
};

class StatusAnnouncer : public QObject {
    Q_OBJECT
public:
    static constexpr int kNotes = 8;
    // The least time between two notifications; messages that come meanwhile
    // are spoken together with the next one.
    static constexpr int kSpacingMs = 400;

    explicit StatusAnnouncer(QWidget* window);

    // Queues `message`; the messages that wait are spoken together, in
    // order, so that none cuts another short. Empty texts are ignored.
    void announce(const QString& message);
    // What was announced so far, for tests.
    const QStringList& history() const { return history_; }
    // The notification shown last (null before the first).
    const SpokenNote* lastShown() const { return last_; }

private:
    void flush();

    std::array<SpokenNote*, kNotes> notes_{};
    int next_ = 0;
    SpokenNote* last_ = nullptr;
    QTimer spacing_;
    QStringList pending_;
    QStringList history_;
};

} // namespace km::app
