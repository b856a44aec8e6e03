// Large text and contrast, measured on the window's own pixels: at the
// system font size the test runs with (ctest runs it at 100, 150 and 200 %,
// QT_FONT_DPI 96, 144, 192) no text is cut and no rows overlap, and every
// listed text and the keyboard focus ring stand out enough from what lies
// behind them.
#include "tests/app/install_run_rig.h"
#include "tests/app/window_test_registry.h"

#include "app/no_focus_glow_style.h"
#include "app/package_rows.h"
#include "app/text_scale.h"
#include "transfer/service_thread.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>

#include <cmath>
#include <map>

using namespace km;
using namespace km::test;

namespace {

// Relative luminance by the sRGB formula, from 0 for black to 1 for white. The alpha byte of `c`
// plays no part, so callers may pass a colour with or without it.
double luminance(QRgb c) {
    // Undoes the sRGB curve for one channel: linear near black, a power of 2.4 above. The weights
    // below apply to light intensity, so they must not be given the raw 0 to 255 values.
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// Gives the same ratio whichever colour comes first, from 1 for equal colours to 21 for black on
// white (1.05 / 0.05). Grey 0x777777 on white has luminance 0.184 and gives 1.05 / 0.234, about
// 4.48, which just misses the 4.5 asked of texts.
double contrast(QRgb a, QRgb b) {
    double la = luminance(a), lb = luminance(b);
    if (la < lb)
        std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

// The most frequent colour of `area` is taken as the background; the pixel
// that differs most from it as the text's colour (the glyphs' cores).
double textContrast(const QImage& image, QRect area) {
    std::map<QRgb, int> counts;
    // Keeps `pixel()` inside the image when a widget reaches past the window's edge. An area
    // wholly outside leaves `counts` empty and the result at 1.0, so such a text fails its check
    // instead of passing unseen.
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000];
    QRgb background = 0;
    int most = -1;
    // The map runs in ascending colour order and the comparison is strict, so of two equally
    // frequent colours the lower value becomes the background.
    for (const auto& [colour, n] : counts)
        if (n > most) {
            most = n;
            background = colour;
        }
    double best = 1.0;
    for (const auto& [colour, n] : counts)
        best = std::max(best, contrast(colour, background));
    return best;
}

// Maps a widget at any depth to the coordinates of its top-level window, which are those of the
// image `shot()` returns as long as one logical pixel is one image pixel.
QRect inWindow(const QWidget* w) {
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

} // namespace

// Each test gets a fresh rig and window from `init()`. Layout checks read widget geometry and font
// metrics; contrast checks write the stopped thread's fields, run a timer tick by hand to bring
// them to the widgets, and only then grab the window.
class LargeTextTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<InstallRunRig> run_;
    // Points into the rig held by `run_`, so it is valid only between `init()` and `cleanup()`.
    app::TformD* w_ = nullptr;
    TqdDLThread& thread() { return run_->thread(); }

    QImage shot() { return w_->grab().toImage(); }

private slots:
    void init() {
        run_ = std::make_unique<InstallRunRig>();
        w_ = &run_->open();
        // The focus test needs an active window, and geometry and visibility are meaningful only
        // once it has been exposed.
        QApplication::setActiveWindow(w_);
        QVERIFY(QTest::qWaitForWindowExposed(w_));
    }
    void cleanup() {
        run_.reset();
        w_ = nullptr;
    }

    void windowGrowsWithTheText() {
        // An unset or non-numeric variable reads as 0 and counts as scale 1. At 144 the scale is
        // 1.5 and the expected size is 890x747, 889.5 being rounded up.
        const double scale = qEnvironmentVariableIntValue("QT_FONT_DPI") > 0
                                 ? qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0
                                 : 1.0;
        QCOMPARE(app::textScale(), scale);
        QCOMPARE(w_->size(), QSize(qRound(593 * scale), qRound(498 * scale)));
    }

    // Every fixed text fits its box, buttons and rows included, and rows do not overlap.
    void noTextIsCutAndNoRowsOverlap() {
        run_->addRows({0, 1, 2});
        // Hidden widgets are skipped by the loops below, so these two buttons are shown to have
        // their texts measured as well.
        w_->bSkipAll->show();
        w_->bReinstallAll->show();
        // Collects every misfit before the single check, so one run names all the texts that are
        // cut.
        QStringList cut;
        for (QLabel* label : w_->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty() || label == w_->lStatus)
                continue;
            const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
            // The height is that of the inked glyphs, not of the whole font line, so a label may
            // be lower than its line height as long as no ink is lost; one pixel of excess is
            // allowed.
            const int height = QFontMetrics(label->font()).tightBoundingRect(label->text()).height();
            if (needed > label->contentsRect().width() || height > label->contentsRect().height() + 1)
                cut << QString("%1 \"%2\": %3x%4 in %5x%6")
                           .arg(label->objectName(), label->text())
                           .arg(needed)
                           .arg(height)
                           .arg(label->contentsRect().width())
                           .arg(label->contentsRect().height());
        }
        for (QPushButton* button : w_->findChildren<QPushButton*>()) {
            if (!button->isVisible())
                continue;
            const QFontMetrics metrics(button->font());
            if (metrics.horizontalAdvance(button->text()) > button->width() - 2 ||
                metrics.height() > button->height())
                cut << QString("%1 \"%2\"").arg(button->objectName(), button->text());
        }
        for (QComboBox* list : w_->sboxContent->findChildren<QComboBox*>()) {
            // The style reports the part of the list left for text, without the arrow. Each item
            // is measured against it, not just the current one, since any of them may be chosen.
            QStyleOptionComboBox option;
            option.initFrom(list);
            const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                              QStyle::SC_ComboBoxEditField, list);
            for (int i = 0; i < list->count(); ++i)
                if (QFontMetrics(list->font()).horizontalAdvance(list->itemText(i)) > field.width())
                    cut << QString("list %1 \"%2\" in %3")
                               .arg(app::controlTag(list))
                               .arg(list->itemText(i))
                               .arg(field.width());
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));

        for (int i = 0; i < 3; ++i) {
            QComboBox* list = app::findChoiceList(w_->sboxContent, i);
            QLabel* title = app::findTitleLabel(w_->sboxContent, i);
            // `right()` and `bottom()` name the last pixel inside a rectangle, so the strict
            // comparison means no shared pixel: a list at 10 with width 80 ends at 89, and the
            // title may start at 90.
            QVERIFY(list->geometry().right() < title->geometry().left());
            QVERIFY(title->geometry().height() <= app::rowY(1) - app::rowY(0));
            QVERIFY(list->geometry().bottom() < app::rowY(i + 1));
        }
        // The command buttons stand side by side without touching.
        const QPushButton* buttons[] = {w_->bConnect, w_->bInstall, w_->bCancel, w_->bUninstall, w_->bExit};
        for (int i = 1; i < 5; ++i)
            QVERIFY(buttons[i - 1]->geometry().right() < buttons[i]->geometry().left());
        QVERIFY(!w_->bSkipAll->geometry().intersects(w_->bReinstallAll->geometry()));
    }

    // The listed texts, measured on the grabbed window: 4.5:1 at least.
    void textsStandOutFromTheirBackground() {
        run_->addRows({0, 2, 0, 0});
        // Takes the lists out of the picture so that none of their pixels is counted in a measured
        // area.
        for (auto* choice : w_->sboxContent->findChildren<QComboBox*>())
            choice->hide();
        // The states are set by row number: 0 failed, 2 completed, 3 downloading at 100 %. Row 1
        // is left alone, as its catalogue state 2 is what the grey title is measured on.
        thread().dldCommand = kCommandInstallRun;
        thread().Downloads[0].dState = kFailed;
        thread().Downloads[2].dState = kCompleted;
        thread().Downloads[3].dState = kDownloading;
        thread().dldCompletion = 100.0f;
        thread().LastAction.set("Decompress Sounds/Kit1/Kick.WAV");
        w_->Timer1Timer();
        QImage image = shot();
        struct Text {
            const char* what;
            QWidget* widget;
        };
        const Text texts[] = {
            {"failed status", app::findStatusLabel(w_->sboxContent, 0)},
            {"grey title", app::findTitleLabel(w_->sboxContent, 1)},
            {"completed status", app::findStatusLabel(w_->sboxContent, 2)},
            {"percentage on the filled bar", app::findProgressBar(w_->sboxContent, 3)},
            {"customer key caption", w_->Label4},
            {"customer line", w_->lCustomer},
            {"status line", w_->lStatus},
            {"footer", w_->Label3},
        };
        for (const Text& t : texts) {
            // Inside the bar's frame, where its text is drawn.
            const int frame = qobject_cast<QProgressBar*>(t.widget) ? 3 : 0;
            const double ratio =
                textContrast(image, inWindow(t.widget).adjusted(frame, frame, -frame, -frame));
            qInfo("%s: %.2f:1", t.what, ratio);
            QVERIFY2(ratio >= 4.5, qPrintable(QString("%1: %2:1").arg(t.what).arg(ratio)));
        }
        // The text on the bar has the filled colour behind it at 100 % and the empty one at 0 %.
        // Each end is measured in its own grab because `textContrast` knows a single background,
        // and a half-filled bar would offer two.
        thread().dldCompletion = 0.0f;
        w_->Timer1Timer();
        image = shot();
        const double empty =
            textContrast(image, inWindow(app::findProgressBar(w_->sboxContent, 3)).adjusted(3, 3, -3, -3));
        qInfo("percentage on the empty bar: %.2f:1", empty);
        QVERIFY(empty >= 4.5);
    }

    // A focus that comes by Tab shows a ring of 3:1 or more; one that comes
    // by the mouse keeps the look of an unfocused button.
    void keyboardFocusShowsARingAndTheMouseDoesNot() {
        // Moves the focus off `bConnect` and clears the window's mark of a keyboard focus change,
        // so that the reference image shows the button with neither focus nor ring.
        w_->bExit->setFocus(Qt::OtherFocusReason);
        w_->setAttribute(Qt::WA_KeyboardFocusChange, false);
        const QImage unfocused = w_->bConnect->grab().toImage();
        QTest::mouseClick(w_->bConnect, Qt::LeftButton);
        QCOMPARE(w_->focusWidget(), static_cast<QWidget*>(w_->bConnect));
        QCOMPARE(w_->bConnect->grab().toImage(), unfocused);

        // Puts the focus on the field just before `bConnect` in the tab order, so a single Tab
        // must land on the button; a change of that order fails the next check.
        w_->ekey->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(w_->ekey, Qt::Key_Tab);
        QCOMPARE(w_->focusWidget(), static_cast<QWidget*>(w_->bConnect));
        const QImage ringed = w_->bConnect->grab().toImage();
        QVERIFY(ringed != unfocused);
        const QRgb ring = app::NoFocusGlowStyle::kFocusRingColour;
        int ringPixels = 0;
        // Counts ring-coloured pixels along the button's top row, alpha ignored on both sides.
        // More than half the width is enough, which leaves room for corners drawn differently.
        for (int x = 0; x < ringed.width(); ++x)
            ringPixels += (ringed.pixel(x, 0) | 0xFF000000) == (ring | 0xFF000000);
        QVERIFY(ringPixels > ringed.width() / 2);
        // Against the button's face inside it and the header around it.
        const QImage window = shot();
        const QRect b = inWindow(w_->bConnect);
        const double outside = contrast(ring, window.pixel(b.left() - 2, b.center().y()));
        // The face is read from the unfocused image, at mid-width and a few pixels down, so the
        // sample cannot land on the ring itself.
        const double inside = contrast(ring, unfocused.pixel(unfocused.width() / 2, 4));
        qInfo("focus ring: %.2f:1 outside, %.2f:1 inside", outside, inside);
        QVERIFY(outside >= 3.0 && inside >= 3.0);
    }
};

KM_WINDOW_TEST(LargeTextTest)
#include "large_text_test.moc"
