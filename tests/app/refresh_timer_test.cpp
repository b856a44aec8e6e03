// The refresh timer: rows following their entries, the status line, the
// scrolling rule and the end of a run.
#include "tests/app/install_run_rig.h"
#include "tests/app/window_test_registry.h"

#include "app/package_rows.h"
#include "transfer/refresh_rules.h"
#include "transfer/service_thread.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <stdexcept>

using namespace km;
using namespace km::test;

class RefreshTimerTest : public QObject {
    Q_OBJECT
private:
    // QTest calls init and cleanup around each test function, so no row, command word or recorded
    // box carries over to the next test.
    std::unique_ptr<InstallRunRig> run_;
    // Borrowed from the reference that run_->open() returns; usable only while run_ is set.
    app::TformD* w_ = nullptr;

    TqdDLThread& thread() { return run_->thread(); }
    QLabel* status(int i) { return app::findStatusLabel(w_->sboxContent, i); }
    QLabel* title(int i) { return app::findTitleLabel(w_->sboxContent, i); }
    QProgressBar* bar(int i) { return app::findProgressBar(w_->sboxContent, i); }
    // Start Install's part that the timer relies on: choice lists hidden, word 3.
    void startRun() {
        for (auto* choice : w_->sboxContent->findChildren<QComboBox*>())
            choice->hide();
        // Without this word a tick leaves the rows as they were built, which
        // rowsStayAsBuiltOutsideARun relies on.
        thread().dldCommand = kCommandInstallRun;
    }

private slots:
    void init() {
        run_ = std::make_unique<InstallRunRig>();
        w_ = &run_->open();
    }
    void cleanup() {
        // The rig goes first, then the borrowed pointer is cleared so that it cannot outlive the
        // rig unnoticed.
        run_.reset();
        w_ = nullptr;
    }

    // Gives seven rows one code each and lets a single tick handle them all, so a colour or
    // visibility that leaked from one row into the next would show up.
    void rowsFollowEveryStatusCode() {
        run_->addRows({0, 0, 0, 0, 0, 0, 0});
        startRun();
        // The index is the row and the value its code. 9 stands for a code the tick does not know:
        // such a row keeps the text "Pending" and shows neither status nor bar.
        const int codes[] = {0, 1, 2, 3, 4, 5, 9};
        for (int i = 0; i < 7; ++i)
            thread().Downloads[i].dState = codes[i];
        thread().dldCompletion = 42.5f;
        w_->Timer1Timer();

        struct Row {
            const char* text;
            QRgb statusColour;
            bool statusShown;
            QRgb titleColour;
            bool barShown;
        };
        // In the order of codes[]. For code 1 the bar takes the place of the status label, whose
        // text stays "Pending" while hidden. The title turns grey for codes 2, 3 and 4 but stays
        // black for 5, where only the status is coloured.
        const Row expected[] = {
            {"Pending", kColourBlack, true, kColourBlack, false},
            {"Pending", kColourBlack, false, kColourBlack, true},
            {"Completed", kColourGreen, true, kColourGrey, false},
            {"Skipped", kColourBlack, true, kColourGrey, false},
            {"Installing...", kColourBlack, true, kColourGrey, false},
            {"Failed!", kColourRed, true, kColourBlack, false},
            {"Pending", kColourBlack, false, kColourBlack, false},
        };
        for (int i = 0; i < 7; ++i) {
            const Row& row = expected[i];
            QCOMPARE(status(i)->text(), QString(row.text));
            QCOMPARE(app::titleColour(status(i)), row.statusColour);
            QCOMPARE(status(i)->isVisible(), row.statusShown);
            QCOMPARE(app::titleColour(title(i)), row.titleColour);
            QCOMPARE(bar(i)->isVisible(), row.barShown);
            // The tick recolours the title but must leave its text alone.
            QCOMPARE(title(i)->text(), QString("Package %1 (1.0) 1 MB").arg(i));
        }
        // Row 1 is the one with code 1, so it shows the thread's completion: 42.5 becomes the
        // whole number 42.
        QCOMPARE(bar(1)->value(), 42);
    }

    // Takes one row through successive states, where the test above sets each state on a fresh
    // row. This catches leftovers, such as a bar still visible after the download or a status
    // label that stays hidden.
    void completedRowAfterDownloadAndInstall() {
        run_->addRows({0});
        startRun();
        const char* texts[] = {"Pending", "Pending", "Installing...", "Completed"};
        const bool statusShown[] = {true, false, true, true};
        const int codes[] = {kPending, kDownloading, kInstalling, kCompleted};
        for (int step = 0; step < 4; ++step) {
            thread().Downloads[0].dState = codes[step];
            w_->Timer1Timer();
            QCOMPARE(status(0)->text(), QString(texts[step]));
            QCOMPARE(status(0)->isVisible(), statusShown[step]);
            QCOMPARE(bar(0)->isVisible(), codes[step] == kDownloading);
            // The texts differ in length, for example "Pending" and then "Installing...", so the
            // label must be wide enough after each change or the text is cut off.
            QVERIFY(status(0)->width() >= status(0)->sizeHint().width());
        }
        QCOMPARE(app::titleColour(status(0)), kColourGreen);
        QCOMPARE(app::titleColour(title(0)), kColourGrey);
    }

    // startRun is left out on purpose: entry 0 changes to failed, yet the tick must not show its
    // status, change its text or recolour its title.
    void rowsStayAsBuiltOutsideARun() {
        run_->addRows({0, 2});
        thread().Downloads[0].dState = kFailed;
        w_->Timer1Timer();
        QVERIFY(status(0)->isHidden());
        QCOMPARE(status(0)->text(), QString("Pending"));
        QCOMPARE(app::titleColour(title(0)), kColourBlack);
    }

    // Needs neither rows nor a started run, as the status line is refreshed on its own. Label2
    // shows the last action in all cases, while lStatus switches between that and the progress
    // text.
    void statusLineShowsProgressOrLastAction() {
        struct Case {
            bool active;
            qint64 max;
            float completion;
            int speed;
            const char* lastAction;
            const char* shown;
        };
        // Progress needs both an active transfer and a known size; a maximum of 0 falls back to
        // the last action. 12345678 bytes are divided by 1000 and rounded to 12346kB. Halves go to
        // the even number: 42.5 gives 42 and 43.5 gives 44.
        const Case cases[] = {
            {true, 12345678, 42.5f, 678, "Downloading URL", "42% of 12346kB @678kB/s"},
            {true, 12345678, 43.5f, 5, "Downloading URL", "44% of 12346kB @5kB/s"},
            {true, 0, 0.0f, 678, "Downloading URL", "Downloading URL"},
            {false, 12345678, 42.5f, 678, "Decompress a.txt~10", "Decompress a.txt~10"},
        };
        for (const Case& c : cases) {
            thread().dldActive = c.active;
            thread().dldMax = c.max;
            thread().dldCompletion = c.completion;
            thread().dldSpeed = c.speed;
            thread().LastAction.set(c.lastAction);
            w_->Timer1Timer();
            QCOMPARE(w_->lStatus->text(), QString(c.shown));
            QCOMPARE(w_->Label2->text(), QString(c.lastAction));
        }
    }

    // A row that changes to installing scrolls to its own position once that position reaches list
    // height + scroll value + 10. Rows are 20 apart here, so rows 16 and 17 lie on either side of
    // the limit of 333.
    void installingRowScrollsTheListOnlyBelowTheTenUnitMargin() {
        std::vector<int> states(40, 0);
        run_->addRows(states);
        startRun();
        QScrollBar* scroll = w_->sbox->verticalScrollBar();
        // The row numbers below are chosen for this height and a scroll value of 0; if the height
        // changes, other rows must be picked.
        QCOMPARE(w_->sbox->height(), 323);
        QCOMPARE(scroll->value(), 0);

        thread().Downloads[16].dState = kInstalling; // at 330: less than 323 + 0 + 10
        w_->Timer1Timer();
        QCOMPARE(status(16)->y(), 330);
        QCOMPARE(scroll->value(), 0);

        thread().Downloads[17].dState = kInstalling; // at 350
        w_->Timer1Timer();
        // 350 is not below 333, so the list moves until row 17 is at the top.
        QCOMPARE(scroll->value(), 350);

        // The same text again: no scroll.
        scroll->setValue(0);
        // With the list back at 0, row 17 is past the limit again, so only its unchanged text
        // keeps the list still.
        w_->Timer1Timer();
        QCOMPARE(scroll->value(), 0);

        // Pending and skipped rows never scroll.
        thread().Downloads[17].dState = kSkipped;
        thread().Downloads[30].dState = kPending;
        w_->Timer1Timer();
        QCOMPARE(scroll->value(), 0);

        // A failed row scrolls; the last page cannot move further up.
        thread().Downloads[39].dState = kFailed;
        w_->Timer1Timer();
        // The scroll bar clamps the requested position to its maximum, which is less than the last
        // row's position.
        QCOMPARE(scroll->value(), scroll->maximum());
        QVERIFY(scroll->maximum() < app::rowY(39));
    }

    // A tick that raises is logged, once while the same error repeats, and
    // again once a tick went through.
    void aFailingTickIsLoggedOncePerRepeat() {
        run_->addRows({0});
        startRun();
        thread().Errors.set("\r\nInvalid download [PKG1]");
        bool failBox = true;
        run_->rig.boxes.onBox([&failBox](const app::BoxRecord&) {
            if (failBox)
                throw std::runtime_error("the errors box could not be shown");
        });
        const QString line =
            QStringLiteral("ERROR: the errors box could not be shown @ Refreshing the window");
        auto endRunAndTick = [&] {
            thread().dldCommand = kCommandRunFinished;
            w_->Timer1Timer();
        };
        endRunAndTick();
        endRunAndTick();
        QCOMPARE(run_->rig.logLines().count(line), 1);
        failBox = false;
        endRunAndTick();
        failBox = true;
        endRunAndTick();
        QCOMPARE(run_->rig.logLines().count(line), 2);
        QCOMPARE(run_->rig.boxes.shown().size(), std::size_t(4));
    }

    // Covers the final tick, including ticks that arrive while its message box is still open.
    void endOfRunRestoresTheWindowOnce() {
        run_->addRows({0, 0});
        startRun();
        // The buttons start as they are during a run, so each that must change is seen to change;
        // bInstall is the one that stays disabled.
        w_->bInstall->setEnabled(false);
        w_->bConnect->setEnabled(false);
        w_->bCancel->setEnabled(true);
        w_->bUninstall->setEnabled(false);
        thread().Downloads[0].dState = kCompleted;
        thread().Downloads[1].dState = kFailed;
        thread().Errors.set("\r\nFile unavailable [PKG1] Code:0");
        thread().LastAction.set("Cancelled Download");
        thread().dldCommand = kCommandRunFinished;

        int ticksInsideBox = 0;
        // Runs inside the outer Timer1Timer call. If the word were reset only after the box
        // closed, this nested tick would open another box, and so on.
        run_->rig.boxes.onBox([&](const app::BoxRecord&) {
            // The timer keeps ticking while the box is open: word already 0.
            QCOMPARE(thread().dldCommand.load(), int(kCommandIdle));
            w_->Timer1Timer();
            ++ticksInsideBox;
        });
        w_->Timer1Timer();
        QCOMPARE(ticksInsideBox, 1);
        QCOMPARE(run_->rig.boxes.shown().size(), std::size_t(1));
        const app::BoxRecord box = run_->rig.boxes.shown().front();
        QCOMPARE(box.kind, app::BoxKind::Information);
        QCOMPARE(box.buttons, app::BoxButtons::Ok);
        QString log = QString::fromStdString(run_->rig.dataFolder() + "/Installer/log.txt");
        // Two line breaks follow the heading and a third comes from the error text itself, which
        // begins with one.
        QCOMPARE(box.text, "The following errors were encountered during the installation:\r\n\r\n\r\n"
                           "File unavailable [PKG1] Code:0\r\n\r\nPlease email \"" +
                               log + "\" to Quendal tech support for assistance.");

        QCOMPARE(thread().dldCommand.load(), int(kCommandIdle));
        QCOMPARE(w_->lCustomer->text(), QString("Logged out"));
        QCOMPARE(QString::fromStdString(thread().LastAction.get()), QString());
        QCOMPARE(w_->lStatus->text(), QString());
        QVERIFY(w_->bConnect->isEnabled());
        QVERIFY(w_->bUninstall->isEnabled());
        QVERIFY(!w_->bCancel->isEnabled());
        QVERIFY(!w_->bInstall->isEnabled());
        QVERIFY(w_->bSkipAll->isHidden());
        QVERIFY(w_->bReinstallAll->isHidden());
        // The rows got their final states in the same tick.
        QCOMPARE(status(0)->text(), QString("Completed"));
        QCOMPARE(status(1)->text(), QString("Failed!"));
        QCOMPARE(app::titleColour(status(1)), kColourRed);

        // A later tick finds the word idle and must not report the same errors again.
        w_->Timer1Timer();
        QCOMPARE(run_->rig.boxes.shown().size(), std::size_t(1));
    }

    void theRunsNoticesFollowItsErrorsInTheBox() {
        const QString log = QString::fromStdString(run_->rig.dataFolder() + "/Installer/log.txt");
        const QString notice = "[0SD] 1 entry of 0SD could not be placed: \"../x\"";
        struct Case {
            const char* errors;
            QString shown;
        };
        const Case cases[] = {
            {"\r\nFile unavailable [PKG1] Code:0",
             "The following errors were encountered during the installation:\r\n\r\n\r\nFile unavailable "
             "[PKG1] Code:0\r\n\r\nPlease email \"" +
                 log + "\" to Quendal tech support for assistance.\r\n\r\n" + notice},
            {"", notice}, // a run without errors shows its notices alone
        };
        for (const Case& c : cases) {
            const std::size_t before = run_->rig.boxes.shown().size();
            thread().Errors.set(c.errors);
            thread().Notices.clear();
            thread().Notices.add(
                {"0SD", NoticeKind::Warning, "1 entry of 0SD could not be placed: \"../x\""});
            thread().dldCommand = kCommandRunFinished;
            w_->Timer1Timer();
            QCOMPARE(run_->rig.boxes.shown().size(), before + 1);
            QCOMPARE(run_->rig.boxes.shown().back().text, c.shown);
        }
        thread().Notices.clear();
    }

    // With no error text the end is silent, and with no rows the tick must still log out and reset
    // the word.
    void cleanEndShowsNoBoxAndWorksWithoutRows() {
        thread().Errors.clear();
        thread().dldCommand = kCommandRunFinished;
        w_->Timer1Timer();
        QCOMPARE(thread().dldCommand.load(), int(kCommandIdle));
        QCOMPARE(w_->lCustomer->text(), QString("Logged out"));
        QVERIFY(run_->rig.boxes.shown().empty());
    }

    // Files of the user's kept beside the new ones are told at the run's
    // end, also after a run without errors, which is no run with errors.
    void keptFilesAreToldAtTheEndOfACleanRun() {
        thread().Errors.clear();
        thread().Notices.clear();
        thread().Notices.add({"0SD", NoticeKind::Kept,
                              "Kept 2 files of yours beside the new ones as NAME.korvane-save in ~/x."});
        thread().dldCommand = kCommandRunFinished;
        w_->Timer1Timer();
        QCOMPARE(run_->rig.boxes.shown().size(), std::size_t(1));
        const app::BoxRecord box = run_->rig.boxes.shown().front();
        QCOMPARE(box.kind, app::BoxKind::Information);
        QCOMPARE(box.text,
                 QString("[0SD] Kept 2 files of yours beside the new ones as NAME.korvane-save in ~/x."));
        thread().Notices.clear();
    }
};

KM_WINDOW_TEST(RefreshTimerTest)
#include "refresh_timer_test.moc"
