// The real message box (no scripted answers): service text in it is shown as
// it stands, and the chosen button comes back.
#include "tests/app/window_test_registry.h"

#include "app/message_box.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace km;

class MessageBoxTest : public QObject {
    Q_OBJECT
private slots:
    void serviceTextIsShownLiterally() {
        // The tags and the &amp; would look different if the box took the text for rich text, so
        // any interpretation shows.
        const QString text = QStringLiteral("<b>Unknown</b> key &amp; more <img src=\"file:///etc/hosts\">");
        QString shown;
        // Starts with a value other than the expected one, so the test fails if the label is never
        // found.
        Qt::TextFormat format = Qt::AutoText;
        // showMessageBox() blocks until the box is answered, so the inspection is queued first and
        // runs inside the box's own event loop.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                shown = label->text();
                format = label->textFormat();
            }
            // Ends the modal loop. No differs from the Yes passed in, so merely returning that
            // argument would fail.
            box->button(QMessageBox::No)->click();
        });

        const app::BoxAnswer answer = app::showMessageBox(nullptr, app::BoxKind::Warning, text,
                                                          app::BoxButtons::YesNo, app::BoxAnswer::Yes);

        QCOMPARE(answer, app::BoxAnswer::No);
        QCOMPARE(shown, text);
        QCOMPARE(format, Qt::PlainText);
    }
};

KM_WINDOW_TEST(MessageBoxTest)
#include "message_box_test.moc"
