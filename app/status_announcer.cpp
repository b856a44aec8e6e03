#include "app/status_announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace km::app {

namespace {

// The notification's accessible side: its name is the message.
class NoteAccessible final : public QAccessibleWidget {
public:
    explicit NoteAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Notification) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return static_cast<const QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* noteFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(SpokenNote::staticMetaObject.className()) && object->isWidgetType())
        return new NoteAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

SpokenNote::SpokenNote(QWidget* parent) : QLabel(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(noteFactory);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("Announcer"));
    setTextFormat(Qt::PlainText);
    // Takes no room and draws nothing: only the screen reader meets it.
    setGeometry(0, 0, 0, 0);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

StatusAnnouncer::StatusAnnouncer(QWidget* window) : QObject(window) {
    for (auto& note : notes_)
        note = new SpokenNote(window);
    spacing_.setSingleShot(true);
    spacing_.setInterval(kSpacingMs);
    connect(&spacing_, &QTimer::timeout, this, &StatusAnnouncer::flush);
}

void StatusAnnouncer::announce(const QString& message) {
    if (message.trimmed().isEmpty())
        return;
    pending_ << message.trimmed();
    if (!spacing_.isActive())
        QTimer::singleShot(0, this, [this] {
            if (!spacing_.isActive())
                flush();
        });
}

void StatusAnnouncer::flush() {
    if (pending_.isEmpty())
        return;
    history_ << pending_;
    QString text;
    for (const QString& message : pending_) {
        if (!text.isEmpty())
            text += QStringLiteral(" ");
        text += message;
        // A sentence ends each message, so the reader pauses between them.
        if (!message.endsWith(QLatin1Char('.')) && !message.endsWith(QLatin1Char('!')))
            text += QLatin1Char('.');
    }
    pending_.clear();
    SpokenNote* note = notes_[static_cast<std::size_t>(next_)];
    next_ = (next_ + 1) % kNotes;
    note->hide();
    note->setText(text);
    note->show();
    last_ = note;
    spacing_.start();
}

} // namespace km::app
