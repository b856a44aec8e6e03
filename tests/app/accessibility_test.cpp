// The window as assistive technology sees it through QAccessible: names,
// roles, values and relations of the controls in each state, the Tab order,
// Return and Escape, what is announced, and that an unchanged text raises no
// accessible event.
#include "tests/app/install_run_rig.h"
#include "tests/app/window_test_registry.h"

#include "app/package_rows.h"
#include "app/status_announcer.h"
#include "transfer/service_thread.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <vector>

using namespace km;
using namespace km::test;

namespace {

// Copied out of the accessible event, because the event belongs to its sender and need not outlive
// the handler call.
struct Event {
    QObject* object;
    QAccessible::Event type;
};
// Null except while a test collects. The update handler is a plain function without state of its
// own, so the target has to be a global.
std::vector<Event>* recorded = nullptr;

void recordEvent(QAccessibleEvent* event) {
    if (recorded)
        recorded->push_back({event->object(), event->type()});
}

QAccessibleInterface* iface(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

QString name(QObject* object) {
    return iface(object)->text(QAccessible::Name);
}

} // namespace

// Each slot gets a fresh rig and window from init(). The tests play the transfer thread
// themselves: they write its shared fields (dldCommand, Downloads, dldCompletion, LastAction),
// call Timer1Timer() for one refresh, and read the outcome through QAccessible or the announcer's
// history.
class AccessibilityTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<InstallRunRig> run_;
    // Borrowed from run_->open(); it is valid between init() and cleanup().
    app::TformD* w_ = nullptr;

    TqdDLThread& thread() { return run_->thread(); }
    QComboBox* choice(int i) { return app::findChoiceList(w_->sboxContent, i); }
    QLabel* status(int i) { return app::findStatusLabel(w_->sboxContent, i); }
    QProgressBar* bar(int i) { return app::findProgressBar(w_->sboxContent, i); }
    // Brings the window into the state of a running install without transferring anything. Call it
    // after addRows(), since it hides the choice lists that exist at that moment.
    void startRun() {
        w_->bInstall->setEnabled(true);
        run_->thread().dldCommand = kCommandIdle;
        // Start Install's own steps, with the thread stopped the word is set by hand.
        for (auto* c : w_->sboxContent->findChildren<QComboBox*>())
            c->hide();
        w_->bCancel->setEnabled(true);
        w_->bInstall->setEnabled(false);
        w_->bUninstall->setEnabled(false);
        thread().dldCommand = kCommandInstallRun;
    }
    // The focus path that Tab takes from the key box, `steps` stops long.
    QList<QWidget*> tabPath(int steps) {
        QList<QWidget*> path;
        // The start counts as a stop: with 5 steps, four Tabs are sent and five widgets returned.
        // A list that begins and ends with the key box therefore shows that the chain closes.
        w_->ekey->setFocus(Qt::TabFocusReason);
        path << QApplication::focusWidget();
        for (int i = 1; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            path << QApplication::focusWidget();
        }
        return path;
    }
    QStringList announced() const { return w_->Announcer->history(); }

private slots:
    void initTestCase() {
        // Qt drops accessible events while accessibility is inactive, and the test that expects
        // silence would then pass without having checked anything.
        QAccessible::setActive(true);
        QAccessible::installUpdateHandler(recordEvent);
    }
    void cleanupTestCase() {
        // Without this the handler would stay installed for whatever runs later in the same
        // program.
        QAccessible::installUpdateHandler(nullptr);
        QAccessible::setActive(false);
    }
    void init() {
        run_ = std::make_unique<InstallRunRig>();
        w_ = &run_->open();
        QApplication::setActiveWindow(w_);
        // Focus changes take effect in the active window, so the keyboard tests would race the
        // activation without this wait.
        QVERIFY(QTest::qWaitForWindowActive(w_));
    }
    void cleanup() {
        run_.reset();
        w_ = nullptr;
    }

    void controlsAtStartHaveNamesRolesAndTheKeysLabel() {
        struct Control {
            QObject* object;
            QAccessible::Role role;
            const char* name;
        };
        const Control controls[] = {
            {w_->ekey, QAccessible::EditableText, "Customer Key"},
            {w_->bConnect, QAccessible::Button, "Connect"},
            {w_->bInstall, QAccessible::Button, "Start Install"},
            {w_->bCancel, QAccessible::Button, "Cancel"},
            {w_->bUninstall, QAccessible::Button, "Uninstall"},
            {w_->bExit, QAccessible::Button, "Exit"},
            {w_->bSkipAll, QAccessible::Button, "SET ALL TO SKIP"},
            {w_->bReinstallAll, QAccessible::Button, "SET ALL TO RE-INSTALL"},
            {w_->lCustomer, QAccessible::StaticText, "Click CONNECT to begin"},
        };
        for (const Control& c : controls) {
            // Stops the slot when there is no interface, because the next lines dereference it.
            QVERIFY2(iface(c.object), c.name);
            QCOMPARE(iface(c.object)->role(), c.role);
            QCOMPARE(name(c.object), QString(c.name));
        }
        QCOMPARE(name(w_->sbox), QString("Packages"));
        // The key box is labelled by its caption.
        bool labelled = false;
        // Qt derives this relation from the label's buddy, which is also checked directly below.
        for (const auto& [other, relation] : iface(w_->ekey)->relations(QAccessible::Label))
            labelled = labelled || other->object() == w_->Label4;
        QVERIFY(labelled);
        QCOMPARE(w_->Label4->buddy(), static_cast<QWidget*>(w_->ekey));
        QVERIFY(iface(w_->bInstall)->state().disabled);
        QVERIFY(iface(w_->bSkipAll)->state().invisible);
    }

    // Connected with rows, running, finished: each row's controls carry its package.
    void rowControlsAreNamedAfterTheirPackageInEveryState() {
        // The numbers pick each row's starting state: 0 shows INSTALL and 2 shows UP-TO-DATE, as
        // the expected values below spell out.
        run_->addRows({0, 2});
        const QString titles[] = {"Package 0 (1.0) 1 MB", "Package 1 (1.0) 1 MB"};
        const char* choices[] = {"INSTALL", "UP-TO-DATE"};
        for (int i = 0; i < 2; ++i) {
            QAccessibleInterface* list = iface(choice(i));
            QCOMPARE(list->role(), QAccessible::ComboBox);
            QCOMPARE(list->text(QAccessible::Name), titles[i]);
            QCOMPARE(list->text(QAccessible::Value), QString(choices[i]));
            QCOMPARE(iface(bar(i))->role(), QAccessible::ProgressBar);
            QCOMPARE(name(bar(i)), titles[i]);
        }
        choice(0)->setCurrentIndex(1);
        QCOMPARE(iface(choice(0))->text(QAccessible::Value), QString("SKIP"));
        choice(0)->setCurrentIndex(0);

        startRun();
        // The tick carries the thread's fields into the row: a completion of 50.0 must reach the
        // accessible value as 50.
        thread().Downloads[0].dState = kDownloading;
        thread().dldCompletion = 50.0f;
        w_->Timer1Timer();
        QAccessibleValueInterface* value = iface(bar(0))->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toInt(), 50);
        QVERIFY(!iface(bar(0))->state().invisible);

        // Both changes are made before the tick, so one refresh has to handle the package's end
        // and the run's end together.
        thread().Downloads[0].dState = kCompleted;
        thread().dldCommand = kCommandRunFinished;
        w_->Timer1Timer();
        QCOMPARE(name(status(0)), titles[0] + ": Completed");
        // Nothing here gave row 1 a new state; a row that the run passes over must still name its
        // package.
        QCOMPARE(name(status(1)), titles[1] + ": Skipped");
        QCOMPARE(name(w_->lCustomer), QString("Logged out"));
    }

    void tabFollowsTheLayoutAndSkipsTheListArea() {
        run_->addRows({0, 1, 2});
        // Tab passes over disabled and hidden widgets, so these two buttons and the SET ALL pair
        // are switched on to walk the whole chain.
        for (QPushButton* b : {w_->bInstall, w_->bCancel})
            b->setEnabled(true);
        w_->bSkipAll->show();
        w_->bReinstallAll->show();
        const QList<QWidget*> expected = {w_->ekey,       w_->bConnect, w_->bInstall, w_->bCancel,
                                          w_->bUninstall, w_->bExit,    w_->bSkipAll, w_->bReinstallAll,
                                          choice(0),      choice(1),    choice(2),    w_->ekey};
        // Twelve stops, the last being the key box again; a stop on the scroll area itself would
        // shift the list and fail here.
        QCOMPARE(tabPath(int(expected.size())), expected);
        // Shift+Tab walks back.
        QTest::keyClick(w_->ekey, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(choice(2)));
    }

    // Without rows, the disabled Install and Cancel and the hidden SET ALL buttons drop out, which
    // leaves four stops and the return to the first.
    void tabAtStartGoesKeyConnectUninstallExit() {
        const QList<QWidget*> expected = {w_->ekey, w_->bConnect, w_->bUninstall, w_->bExit, w_->ekey};
        QCOMPARE(tabPath(int(expected.size())), expected);
    }

    void returnInTheKeyBoxPressesConnect() {
        // Counting the button's own signal shows that it was pressed exactly once, whatever the
        // connect then does.
        QSignalSpy clicks(w_->bConnect, &QPushButton::clicked);
        w_->ekey->setFocus();
        QTest::keyClick(w_->ekey, Qt::Key_Return);
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w_->ekey));
        // Connect disabled: Return does nothing.
        w_->bConnect->setEnabled(false);
        QTest::keyClick(w_->ekey, Qt::Key_Return);
        QCOMPARE(clicks.count(), 1);
    }

    void escapeCancelsARunAndOnlyARun() {
        run_->addRows({0});
        // Pressed while idle first, so that a flag found set at the end can only come from the
        // Escape during the run.
        QTest::keyClick(w_->ekey, Qt::Key_Escape);
        QVERIFY(!thread().dldCancel);
        startRun();
        // Sent to another control than before, because Escape has to cancel from outside the key
        // box too.
        QTest::keyClick(w_->bExit, Qt::Key_Escape);
        QVERIFY(thread().dldCancel);
    }

    // What a screen reader is told, each once: the rows' progress by quarters,
    // each package's end with its reason, the run's end and the customer line.
    void announcesEachEndOnceAndProgressByQuarters() {
        // Two packages to install and one up to date; the third appears neither in the
        // announcements nor in the final counts.
        run_->addRows({0, 0, 2});
        startRun();
        thread().Downloads[0].dState = kDownloading;
        // 0, 3, 9 and 17 lie below the first quarter and add no percentage; 26 gives "25%", 49
        // nothing, 51 "50%", 76 "75%", and 99 nothing more.
        const float completions[] = {0.0f, 3.0f, 9.0f, 17.0f, 26.0f, 49.0f, 51.0f, 76.0f, 99.0f};
        for (float completion : completions) {
            thread().dldCompletion = completion;
            w_->Timer1Timer();
        }
        thread().Downloads[0].dState = kInstalling;
        w_->Timer1Timer();
        thread().Downloads[0].dState = kCompleted;
        w_->Timer1Timer();
        // A second tick with the same state: "completed" must not be said twice. The doubled tick
        // after the run's end checks the same for the closing lines.
        w_->Timer1Timer();
        thread().Downloads[1].dState = kFailed;
        // The error text starts with a line break, which must be gone when it is joined to
        // "failed: ".
        thread().Errors.set("\r\nFile unavailable [PKG1] Code:404");
        w_->Timer1Timer();
        thread().dldCommand = kCommandRunFinished;
        w_->Timer1Timer();
        w_->Timer1Timer();
        // Runs the event loop until the list matches, so an entry may arrive later than the tick
        // that caused it.
        QTRY_COMPARE(announced(),
                     (QStringList{"Package 0: downloading", "Package 0: 25%", "Package 0: 50%",
                                  "Package 0: 75%", "Package 0: installing", "Package 0: completed",
                                  "Package 1: failed: File unavailable [PKG1] Code:404",
                                  "Installation finished: 1 completed, 1 failed", "Logged out"}));
        // The announcement is a notification that shows; its name is the text.
        auto* note = const_cast<app::SpokenNote*>(w_->Announcer->lastShown());
        QVERIFY(note && note->isVisible());
        QCOMPARE(iface(note)->role(), QAccessible::Notification);
        // The note ends its text with a full stop that the history entry lacks, and only the
        // ending is compared because earlier text may stand before it.
        QVERIFY(name(note).endsWith("Logged out."));
    }

    void statusLineIsSpokenOutsideARunOnly() {
        thread().LastAction.set("New files are available! (INSTALLS: 2). Click [Start Install] to proceed.");
        w_->Timer1Timer();
        run_->addRows({0});
        startRun();
        thread().LastAction.set("Initialize");
        w_->Timer1Timer();
        QTRY_COMPARE(
            announced(),
            QStringList{"New files are available! (INSTALLS: 2). Click [Start Install] to proceed."});
    }

    // A tick that changes nothing raises no accessible event at all.
    void unchangedTextsRaiseNoEvent() {
        run_->addRows({0, 0});
        startRun();
        thread().LastAction.set("Initialize");
        thread().Downloads[0].dState = kDownloading;
        thread().dldCompletion = 10.0f;
        // This tick changes texts and may raise events, so it and the queue are dealt with before
        // recording starts.
        w_->Timer1Timer();
        QCoreApplication::processEvents();
        std::vector<Event> events;
        // From here until the pointer is cleared, recordEvent() writes into a local vector. Put no
        // QVERIFY or QCOMPARE in between: a failure returns at once and would leave the pointer
        // dangling.
        recorded = &events;
        for (int tick = 0; tick < 5; ++tick)
            w_->Timer1Timer();
        // Events that the ticks merely queued count as well, so the queue runs before recording
        // ends.
        QCoreApplication::processEvents();
        recorded = nullptr;
        QStringList seen;
        // The type is printed in hexadecimal, as Qt's header lists the event values.
        for (const Event& e : events)
            seen << QString("%1 %2").arg(e.object ? e.object->objectName() : "?").arg(int(e.type), 0, 16);
        QVERIFY2(events.empty(), qPrintable(seen.join(", ")));
    }
};

KM_WINDOW_TEST(AccessibilityTest)
#include "accessibility_test.moc"
