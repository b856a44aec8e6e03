// ChangeCursor: 1 busy, 0 default, anything else nothing.
#include "tests/app/shared_window_test.h"
#include "tests/app/window_test_registry.h"

#include <QApplication>
#include <QTest>

using namespace km;
using namespace km::test;

namespace {
// The shape of the application cursor, or -1 when none is set.
int cursorShape() {
    const QCursor* cursor = QApplication::overrideCursor();
    // A null pointer means that no override cursor is set. -1 stands for that because the arrow
    // already has the value 0.
    return cursor ? static_cast<int>(cursor->shape()) : -1;
}
} // namespace

class CursorTest : public SharedWindowTest {
    Q_OBJECT
private slots:
    // The override cursor belongs to the whole application, so a row that ends busy would leave
    // its wait cursor to the next one.
    void cleanup() { window_->ChangeCursor(0); }

    void sequences_data() {
        QTest::addColumn<QList<int>>("modes");
        QTest::addColumn<int>("shape");
        QTest::newRow("busy") << QList<int>{1} << int(Qt::WaitCursor);
        QTest::newRow("busy then default") << QList<int>{1, 0} << -1;
        QTest::newRow("two changes nothing") << QList<int>{2} << -1;
        QTest::newRow("two keeps busy") << QList<int>{1, 2} << int(Qt::WaitCursor);
        // Qt keeps override cursors on a stack, so this row fails if a second 1 pushes another
        // cursor and the single 0 pops just one.
        QTest::newRow("busy twice then default") << QList<int>{1, 1, 0} << -1;
        QTest::newRow("negative changes nothing") << QList<int>{1, -1} << int(Qt::WaitCursor);
    }
    void sequences() {
        QFETCH(QList<int>, modes);
        QFETCH(int, shape);
        for (int mode : modes)
            window_->ChangeCursor(mode);
        QCOMPARE(cursorShape(), shape);
    }
};

KM_WINDOW_TEST(CursorTest)
#include "cursor_test.moc"
