// One manager at a time: a second window on the same home is refused with a
// message box before it touches the running window's log; once the first is
// gone the next one starts.
#include "testkit/window_rig.h"
#include "tests/app/window_test_registry.h"

#include "local/file_io.h"
#include "local/instance_lock.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace km;
using namespace km::test;

class InstanceLockWindowTest : public QObject {
    Q_OBJECT
private slots:
    void secondWindowIsRefusedUntilTheFirstIsGone() {
        WindowRig rig;
        rig.makeDataFolder();
        auto first = rig.open();
        QVERIFY(!first->startupAborted());
        const QStringList firstLog = rig.logLines();

        auto second = rig.open();
        QVERIFY(second->startupAborted());
        QCOMPARE(rig.boxes.shown().size(), size_t(1));
        QCOMPARE(rig.boxes.shown()[0].kind, app::BoxKind::Warning);
        QCOMPARE(rig.boxes.shown()[0].text, QString(kAnotherInstanceMessage));
        QCOMPARE(rig.logLines(), firstLog);
        QVERIFY(first->Timer1->isActive());

        second.reset();
        first->close();
        first.reset();
        auto third = rig.open();
        QVERIFY(!third->startupAborted());
        QCOMPARE(rig.boxes.shown().size(), size_t(1));
    }

    void aCommandLineRunHoldingTheLockKeepsTheWindowOut() {
        WindowRig rig;
        rig.makeDataFolder();
        InstanceLock held(rig.dataFolder(), rig.home());
        auto window = rig.open();
        QVERIFY(window->startupAborted());
        QCOMPARE(rig.boxes.texts(), QStringList{QString(kAnotherInstanceMessage)});
    }
};

KM_WINDOW_TEST(InstanceLockWindowTest)
#include "instance_lock_window_test.moc"
