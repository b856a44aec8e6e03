#include "app/status_announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>

namespace km::app {

namespace {

// The notification's accessible side: its name is the message.
class AnnouncerAccessible final : public QAccessibleWidget {
public:
    explicit AnnouncerAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Notification) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return static_cast<const QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* announcerFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(StatusAnnouncer::staticMetaObject.className()) && object->isWidgetType())
        return new AnnouncerAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

StatusAnnouncer::StatusAnnouncer(QWidget* parent) : QLabel(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(announcerFactory);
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

void StatusAnnouncer::announce(const QString& message) {
    if (message.trimmed().isEmpty())
        return;
    if (pending_.isEmpty())
        QTimer::singleShot(0, this, &StatusAnnouncer::flush);
    pending_ << message.trimmed();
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
    hide();
    setText(text);
    show();
}

} // namespace km::app
