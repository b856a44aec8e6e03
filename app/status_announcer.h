// Speaks short status messages through the screen reader without moving the
// focus. Orca presents an object of the notification role when it becomes
// shown (and no label change, status-bar text or alert event of Qt 6.4), so
// each message is put into an invisible notification and shown anew.
#pragma once

#include <QLabel>
#include <QStringList>

namespace km::app {

class StatusAnnouncer : public QLabel {
    Q_OBJECT
public:
    explicit StatusAnnouncer(QWidget* parent);

    // Queues `message`; the messages of one turn of the event loop are
    // spoken together, in order, so that none cuts another short. Empty
    // texts are ignored.
    void announce(const QString& message);
    // What was announced so far, for tests.
    const QStringList& history() const { return history_; }

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    void flush();

    QStringList pending_;
    QStringList history_;
};

} // namespace km::app
