// The window's controls as they are before any handler changes them.
#include "tests/app/shared_window_test.h"
#include "tests/app/window_test_registry.h"

#include "app/window_shapes.h"

#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace km;
using namespace km::test;

namespace {

QColor textColour(const QWidget* w) {
    // Reads the colour from the palette and not from painted pixels, so smoothed glyph edges can't
    // blur the comparison.
    return w->palette().color(QPalette::WindowText);
}

} // namespace

class LayoutTest : public SharedWindowTest {
    Q_OBJECT
private slots:

    // Equal minimum and maximum sizes are what keep the user from resizing the window, so all
    // three sizes are compared.
    void windowIsFixedCentredAndHasNoTitleBarButtons() {
        QCOMPARE(window_->objectName(), QString("formD"));
        QCOMPARE(window_->windowTitle(), QString("Korvane Manager"));
        QCOMPARE(window_->size(), QSize(593, 498));
        QCOMPARE(window_->minimumSize(), QSize(593, 498));
        QCOMPARE(window_->maximumSize(), QSize(593, 498));
        Qt::WindowFlags flags = window_->windowFlags();
        // With CustomizeWindowHint the default title bar hints are off, so a button appears only
        // if its own hint is set; the next three checks rely on that.
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(!(flags & Qt::WindowCloseButtonHint));
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // QRect::center() works in whole pixels, so halving an odd remainder may put the two
        // centres one pixel apart.
        QVERIFY(std::abs(window_->geometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(std::abs(window_->geometry().center().y() - screen.center().y()) <= 1);
    }

    // One row per control. The row's name is also the control's object name, which controls() uses
    // to find it, so a renamed control needs its row renamed too.
    void controls_data() {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("parentName");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("enabled");

        auto row = [](const char* name, const char* cls, const char* parent, QRect geometry, const char* text,
                      bool visible, bool enabled) {
            QTest::newRow(name) << QString(cls) << QString(parent) << geometry << QString(text) << visible
                                << enabled;
        };
        row("Rectangle2", "km::app::ShapeRect", "formD", {0, 480, 593, 18}, "", true, true);
        // The areas meet without overlapping: the header takes y 0 to 155, the list starts at 157
        // and ends at 157 + 323 = 480, where Rectangle2 begins, and 480 + 18 gives the window
        // height of 498.
        row("sbox", "QScrollArea", "formD", {0, 157, 593, 323}, "", true, true);
        // The parent is the scroll area itself and not its viewport or sboxContent, so this
        // background doesn't move when the rows scroll.
        row("Rectangle1", "km::app::ShapeRect", "sbox", {0, 0, 593, 323}, "", true, true);
        row("RoundRect1", "km::app::ShapeRect", "formD", {0, 0, 593, 156}, "", true, true);
        row("bCancel", "QPushButton", "RoundRect1", {240, 32, 80, 22}, "Cancel", true, false);
        row("bConnect", "QPushButton", "RoundRect1", {64, 32, 80, 22}, "Connect", true, true);
        row("bInstall", "QPushButton", "RoundRect1", {152, 32, 80, 22}, "Start Install", true, false);
        row("bExit", "QPushButton", "RoundRect1", {416, 32, 80, 22}, "Exit", true, true);
        row("Label2", "QLabel", "RoundRect1", {465, 120, 120, 17}, "Label2", false, true);
        row("lCustomer", "QLabel", "RoundRect1", {8, 98, 569, 17}, "Click CONNECT to begin", true, true);
        row("lStatus", "QLabel", "RoundRect1", {8, 116, 569, 17}, "N/A", true, true);
        row("bUninstall", "QPushButton", "RoundRect1", {328, 32, 80, 22}, "Uninstall", true, true);
        row("Label1", "QLabel", "formD", {112, 8, 353, 17}, "KORVANE INSTALLATION MANAGER", true, true);
        row("Label3", "QLabel", "formD", {24, 480, 545, 17}, "", true, true);
        row("Image1", "QLabel", "formD", {528, 8, 57, 57}, "", true, true);
        row("Label4", "QLabel", "formD", {24, 66, 105, 17}, "Customer Key", true, true);
        row("ekey", "QLineEdit", "formD", {136, 64, 369, 22}, "", true, true);
        row("Line1", "km::app::ShapeLine", "formD", {0, 92, 593, 9}, "", true, true);
        row("bSkipAll", "QPushButton", "formD", {352, 136, 104, 15}, "SET ALL TO SKIP", false, true);
        row("bReinstallAll", "QPushButton", "formD", {464, 136, 121, 15}, "SET ALL TO RE-INSTALL", false,
            true);
    }

    void controls() {
        QFETCH(QString, className);
        QFETCH(QString, parentName);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, visible);
        QFETCH(bool, enabled);

        // The search goes through all levels below the window, so it also finds the buttons and
        // labels inside RoundRect1.
        auto* control = window_->findChild<QWidget*>(QTest::currentDataTag());
        QVERIFY(control);
        // The meta-object names the exact class with its namespace, where a cast would also accept
        // a subclass.
        QCOMPARE(QString(control->metaObject()->className()), className);
        QCOMPARE(control->parentWidget()->objectName(), parentName);
        // Geometry is relative to the parent: bConnect at y 32 lies in RoundRect1, while ekey at y
        // 64 is placed in the window.
        QCOMPARE(control->geometry(), geometry);
        // isHidden() tells whether the control itself was hidden; isVisible() would also depend on
        // the window being shown.
        QCOMPARE(!control->isHidden(), visible);
        QCOMPARE(control->isEnabled(), enabled);
        // Only buttons, labels and line edits have a text to compare. For the shapes and the
        // scroll area the text column stays unused.
        if (auto* b = qobject_cast<QPushButton*>(control))
            QCOMPARE(b->text(), text);
        else if (auto* l = qobject_cast<QLabel*>(control))
            QCOMPARE(l->text(), text);
        else if (auto* e = qobject_cast<QLineEdit*>(control))
            QCOMPARE(e->text(), text);
        QCOMPARE(control->property("tag").toInt(), 0);
        // A missing property would also read as an empty string, so isValid() is needed to show
        // that tagString was really set.
        QVERIFY(control->property("tagString").isValid());
        QCOMPARE(control->property("tagString").toString(), QString());
    }

    // Siblings later in children() are painted over earlier ones, and raise() or lower() would
    // change that order. A control created at another place in the sequence can therefore end up
    // covered by a neighbour.
    void controlsAreStackedInCreationOrder() {
        const QStringList order{"Rectangle2", "sbox", "RoundRect1", "Label1",   "Label3",       "Image1",
                                "Label4",     "ekey", "Line1",      "bSkipAll", "bReinstallAll"};
        QStringList found;
        // The filter leaves out children that aren't in the list, such as the timer, so only the
        // relative order of the named controls counts.
        for (QObject* child : window_->children())
            if (order.contains(child->objectName()))
                found << child->objectName();
        QCOMPARE(found, order);
        const QStringList header{"bCancel", "bConnect",  "bInstall", "bExit",
                                 "Label2",  "lCustomer", "lStatus",  "bUninstall"};
        found.clear();
        // The header's controls have RoundRect1 as their parent and form a stack of their own, so
        // they are compared separately.
        for (QObject* child : window_->RoundRect1->children())
            if (header.contains(child->objectName()))
                found << child->objectName();
        QCOMPARE(found, header);
    }

    void timerIsOffAtTwoHundredMilliseconds() {
        auto* timer = window_->findChild<QTimer*>("Timer1");
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 200);
        QVERIFY(!timer->isActive());
    }

    void gradientsAndFills() {
        // Position 0.0 is the bottom edge and 1.0 the top, so this bar gets lighter from 0xA0 at
        // the bottom to nearly white at the top.
        QGradientStops bar{{0.0, QColor(0xA0, 0xA0, 0xA0)}, {1.0, QColor(0xF6, 0xF5, 0xF5)}};
        QCOMPARE(window_->Rectangle2->gradientFromBottom(), bar);
        QGradientStops header{{0.0, QColor(0xC0, 0xBE, 0xBE)},
                              {0.15384616, QColor(0xE0, 0xDF, 0xDF)},
                              {0.51923078, QColor(0xF9, 0xF9, 0xF9)},
                              {0.94230771, QColor(0xFC, 0xFC, 0xFC)},
                              {1.0, QColor(0xFF, 0xFF, 0xFF)}};
        QCOMPARE(window_->RoundRect1->gradientFromBottom(), header);
        // Rectangle1 is painted in one colour, which shows as an empty list of stops together with
        // a white fill.
        QVERIFY(window_->Rectangle1->gradientFromBottom().isEmpty());
        QCOMPARE(window_->Rectangle1->fill(), QColor(Qt::white));
        QCOMPARE(window_->Line1->colour(), QColor(0xED, 0xED, 0xED));

        // The painted header: the bottom row is the darkest stop, the top row white.
        QImage header_image = window_->RoundRect1->grab().toImage();
        QCOMPARE(QColor(header_image.pixel(10, 0)), QColor(Qt::white));
        // Row 80 of 156 lies about 0.48 of the way up, close to the 0xF9 stop at 0.519, while the
        // last row is near 0xC0. No child of RoundRect1 covers column 10 at either row, and grab()
        // leaves out siblings such as Line1.
        QVERIFY(qGray(header_image.pixel(10, header_image.height() - 1)) < qGray(header_image.pixel(10, 80)));
    }

    void fontsAndColours() {
        QCOMPARE(window_->Label1->font().pixelSize(), 20);
        QVERIFY(window_->Label1->font().bold());
        QCOMPARE(textColour(window_->Label1), QColor(Qt::white));
        QCOMPARE(window_->lCustomer->font().pixelSize(), 14);
        QVERIFY(window_->lCustomer->font().bold());
        QCOMPARE(textColour(window_->lCustomer), QColor(Qt::black));
        QVERIFY(!window_->lCustomer->wordWrap());
        QCOMPARE(textColour(window_->lStatus), QColor(0x25, 0x25, 0x25));
        QVERIFY(!window_->lStatus->wordWrap());
        // Darker than the first look (#555555): 4.5:1 on the footer gradient's darkest part.
        QCOMPARE(textColour(window_->Label3), QColor(0x36, 0x36, 0x36));
        QVERIFY(window_->Label3->alignment() & Qt::AlignHCenter);
        QCOMPARE(textColour(window_->Label4), QColor(0x25, 0x25, 0x25));
        QVERIFY(window_->Label4->alignment() & Qt::AlignRight);
        // Label3 and Label4 keep the style's font.
        QCOMPARE(window_->Label4->font(), window_->font());
        QCOMPARE(window_->bSkipAll->font().pixelSize(), 9);
        QCOMPARE(window_->bReinstallAll->font().pixelSize(), 9);
        QCOMPARE(window_->bConnect->font().family(), QFont().family());
    }

    // Guards the title against being cut off: its text has to fit the label's 353 pixels in the
    // font the platform really supplies, and the measured width is printed on failure.
    void titleFitsItsBox() {
        QFontMetrics metrics(window_->Label1->font());
        QVERIFY2(metrics.horizontalAdvance(window_->Label1->text()) <= window_->Label1->width(),
                 qPrintable(QString::number(metrics.horizontalAdvance(window_->Label1->text()))));
        // Checked again here so that the title can't be made to fit by shrinking its font.
        QCOMPARE(window_->Label1->font().pixelSize(), 20);
    }

    void packageListIsWhite() {
        QImage image = window_->grab().toImage();
        // The list covers y 157 to 479 of the window, so all three points fall inside it, and x
        // 500 stays clear of the scroll bar at the right edge.
        for (QPoint p : {QPoint(10, 170), QPoint(300, 300), QPoint(500, 470)})
            QCOMPARE(QColor(image.pixel(p)), QColor(Qt::white));
    }

    // Each row is named after the effect's object name, and the target column holds the name of
    // the widget that carries it.
    void shadows_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<double>("blur");
        QTest::newRow("ShadowEffect1") << "Label1" << QColor(0, 0, 0, 255) << 3.0;
        QTest::newRow("ShadowEffect2") << "Label3" << QColor(0xF5, 0xFF, 0xFA, 255) << 0.0;
        QTest::newRow("ShadowEffect3") << "lCustomer" << QColor(0xF5, 0xFF, 0xFA, 255) << 0.0;
        QTest::newRow("ShadowEffect4") << "Line1" << QColor(0, 0, 0, 77) << 2.0;
    }

    void shadows() {
        QFETCH(QString, target);
        QFETCH(QColor, colour);
        QFETCH(double, blur);
        auto* widget = window_->findChild<QWidget*>(target);
        QVERIFY(widget);
        auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(widget->graphicsEffect());
        QVERIFY(effect);
        QCOMPARE(effect->objectName(), QString(QTest::currentDataTag()));
        QCOMPARE(effect->color().rgb(), colour.rgb());
        // rgb() ignores alpha, so alpha is compared on its own. One step of tolerance allows for
        // rounding: an opacity of 0.3 is 76.5 of 255 and may come out as 76 or 77.
        QVERIFY(std::abs(effect->color().alpha() - colour.alpha()) <= 1);
        QVERIFY(std::abs(effect->blurRadius() - blur) < 1e-6);
        // One unit away, down and to the right at 45 degrees.
        QPointF offset = effect->offset();
        QVERIFY(std::abs(std::hypot(offset.x(), offset.y()) - 1.0) < 1e-6);
        // Equal parts and a length of 1 leave two offsets, about (0.707, 0.707) and (-0.707,
        // -0.707); the sign check below picks the one down and to the right.
        QVERIFY(std::abs(offset.x() - offset.y()) < 1e-9);
        QVERIFY(offset.x() > 0);
    }

    // The 50 by 50 picture sits unscaled in the top left corner of its 57 by 57 label, which
    // leaves 7 pixels free on the right and at the bottom.
    void logoKeepsItsSizeInItsBox() {
        QPixmap logo = window_->Image1->pixmap();
        QCOMPARE(logo.size(), QSize(50, 50));
        QVERIFY(logo.hasAlphaChannel());
        QVERIFY(!window_->Image1->hasScaledContents());
        QCOMPARE(window_->Image1->alignment(), Qt::AlignLeft | Qt::AlignTop);
    }

    void scrollBarsStayVisible() {
        QCOMPARE(window_->sbox->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // Package rows are built as children of sboxContent, so they scroll only if it is the
        // widget the scroll area holds.
        QCOMPARE(window_->sbox->widget(), window_->sboxContent);
    }

    // Qt Test runs slots in the order they are declared. This is the last one because it shows the
    // window, while the slots above check the state before that, such as the stopped timer.
    void returnKeepsTheFocusInTheKeyBox() {
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        // Waits for the show-time checks to end, so that nothing they do can come between setting
        // the focus and reading it.
        QVERIFY(QTest::qWaitFor([&] { return window_->showChecksDone(); }, 20000));
        // focusWidget() is null while no window of the application is active, so the window is
        // activated before the key box takes the focus.
        window_->activateWindow();
        window_->ekey->setFocus();
        QTest::keyClick(window_->ekey, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(window_->ekey));
    }
};

KM_WINDOW_TEST(LayoutTest)
#include "layout_test.moc"
