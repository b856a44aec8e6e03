// The show-time checks: service status, the version comparison, the
// new-version box and its answer, the footer and the timer.
#include "testkit/window_rig.h"
#include "tests/app/window_test_registry.h"

#include "local/activity_log.h"
#include "local/settings.h"
#include "session/version_check.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

// Lets newVersionAnswer carry a BoxAnswer in a test data column and fetch it again. The macro
// specialises a Qt template, so it stands outside the namespaces and names the type in full.
Q_DECLARE_METATYPE(km::app::BoxAnswer)

using namespace km;
using namespace km::test;

namespace {
const QString kNewVersionText =
    "A new version of KorvaneManager is available. Click OK to download the new version.";

// What the service names as the newest version, against this build's 1.1.7.
struct VersionRow {
    // Becomes the tag of the data row, which QTest prints when that row fails.
    const char* name;
    // The body served as installer.ver, passed on with its blanks and line breaks.
    const char* served;
    int httpStatus;
    // True when the start must offer the download and close, false when the window must stay open.
    bool newer;
    bool answered = true; // false: the log says that no version came
};
// Versions compare number by number, not as text: "1.1.10" is newer than 1.1.7 because 10 is above
// 7, though as text it would sort lower. Shorter ones work too: "1.2" wins at its second number,
// "2" at its first. Blanks and line breaks around the number do not count. A reply without a
// version leaves the window open, as an equal or older one does, but is noted in the log.
const VersionRow kVersionRows[] = {
    {"same", "1.1.7", 200, false},
    {"patch", "1.1.8", 200, true},
    {"minor", "1.2", 200, true},
    {"two-digit patch", "1.1.10", 200, true},
    {"major", "2", 200, true},
    {"empty", "", 200, false, false},
    {"trailing line break", "1.1.7\n", 200, false},
    {"newer with a line break", "1.1.8\r\n", 200, true},
    {"older", "1.1.6", 200, false},
    {"leading blank", " 1.1.8", 200, true},
    {"not a version", "<html>Not here</html>", 200, false, false},
    {"failed fetch", "", 404, false, false},
};
} // namespace

// The checks run when the window is shown, so a test first sets what the service serves and which
// answer the box gets, then calls open(). The two tests of errors inside the checks instead break
// something the checks use: the log, or the box.
class StartupChecksTest : public QObject {
    Q_OBJECT
private slots:
    // The status must be exactly "OK": a line break after it or lower case already closes the
    // window, unlike the version text, where a line break is ignored.
    void statusOtherThanOkClosesWithItsText_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("httpStatus");
        QTest::newRow("maintenance") << "Down for maintenance until 18:00" << 200;
        QTest::newRow("trailing line break") << "OK\n" << 200;
        QTest::newRow("lower case") << "ok" << 200;
        QTest::newRow("empty") << "" << 200;
        QTest::newRow("failed fetch") << "" << 404;
    }
    void statusOtherThanOkClosesWithItsText() {
        QFETCH(QString, status);
        QFETCH(int, httpStatus);
        WindowRig rig;
        rig.makeDataFolder();
        rig.publicFile("status.txt", status.toStdString(), httpStatus);
        auto window = rig.open();

        QVERIFY(!window->isVisible());
        QVERIFY(!window->bConnect->isEnabled());
        QVERIFY(!window->Timer1->isActive());
        QCOMPARE(rig.boxes.shown().size(), size_t(1));
        QCOMPARE(rig.boxes.shown()[0].kind, app::BoxKind::Warning);
        QCOMPARE(rig.boxes.shown()[0].buttons, app::BoxButtons::Ok);
        // A status that was fetched is shown word for word, with its line break or as an empty
        // box. When the fetch failed there is no such text, and the box tells the error instead.
        if (httpStatus == 200)
            QCOMPARE(rig.boxes.shown()[0].text, status);
        else
            QVERIFY2(rig.boxes.shown()[0].text.startsWith("ERROR: "), qPrintable(rig.boxes.shown()[0].text));
        QStringList log = rig.logLines();
        // "GINFO: Version." would be the next line, so a bad status ends the checks before the
        // version is asked for.
        QCOMPARE(log.back(), QString("Creating GUI."));
        QVERIFY(!log.contains("GINFO: Version."));
        QVERIFY(rig.opener->opened.empty());
    }

    void versionCasesAtShowTime_data() {
        QTest::addColumn<QString>("served");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("newer");
        QTest::addColumn<bool>("answered");
        for (const VersionRow& row : kVersionRows)
            QTest::newRow(row.name) << QString(row.served) << row.httpStatus << row.newer << row.answered;
    }
    void versionCasesAtShowTime() {
        QFETCH(QString, served);
        QFETCH(int, httpStatus);
        QFETCH(bool, newer);
        QFETCH(bool, answered);
        WindowRig rig;
        rig.makeDataFolder();
        rig.publicFile("installer.ver", served.toStdString(), httpStatus);
        auto window = rig.open();

        QStringList log = rig.logLines();
        QVERIFY(log.contains("GINFO: Version."));
        // No answer is queued here, so the box answers by its default. The window closes whichever
        // button is chosen; newVersionAnswer covers both.
        if (newer) {
            QCOMPARE(rig.boxes.texts(), QStringList{kNewVersionText});
            QCOMPARE(rig.boxes.shown()[0].kind, app::BoxKind::Warning);
            QCOMPARE(rig.boxes.shown()[0].buttons, app::BoxButtons::OkCancel);
            QVERIFY(!window->isVisible());
            QVERIFY(!window->bConnect->isEnabled());
            QVERIFY(!window->Timer1->isActive());
            QVERIFY(!log.contains("GINFO: N-INSTALL."));
        } else {
            QVERIFY(rig.boxes.shown().empty());
            QVERIFY(window->isVisible());
            QVERIFY(window->bConnect->isEnabled());
            QVERIFY(window->Timer1->isActive());
            QCOMPARE(log.back(), QString("GUI Init Completed."));
        }
        const QString noVersion = httpStatus == 200 ? "No manager version from the service ["
                                                    : "No manager version from the service [ERROR: ";
        // The comparison works both ways: a row without a version must log the line, and a row
        // with one must not. "older", for example, opens the window like "empty" does, but without
        // this line.
        QCOMPARE(std::any_of(log.begin(), log.end(),
                             [&](const QString& line) { return line.startsWith(noVersion); }),
                 !answered);
    }

    void newVersionAnswer_data() {
        QTest::addColumn<app::BoxAnswer>("answer");
        QTest::addColumn<bool>("opens");
        QTest::newRow("OK") << app::BoxAnswer::Ok << true;
        QTest::newRow("Cancel") << app::BoxAnswer::Cancel << false;
    }
    void newVersionAnswer() {
        QFETCH(app::BoxAnswer, answer);
        QFETCH(bool, opens);
        WindowRig rig;
        rig.makeDataFolder();
        rig.publicFile("installer.ver", "1.1.8");
        // The answer has to be queued before open(), since the box comes up during that call.
        rig.boxes.nextAnswer(answer);
        auto window = rig.open();

        QVERIFY(!window->isVisible());
        // Stays empty for Cancel, so the one comparison below covers both rows: exactly one page
        // opened, or none.
        std::vector<std::string> expected;
        if (opens)
            expected.push_back(settings::newVersionPage());
        QCOMPARE(rig.opener->opened, expected);
        QVERIFY(!programLog().isOpen());
    }

    void footerNamesVersionAndMaker() {
        WindowRig rig;
        rig.makeDataFolder();
        auto window = rig.open();
        QString expected = QString::fromStdString("Version 1.1.7 " + settings::makerName() + " [" +
                                                  settings::makerWeb() + "]");
        QCOMPARE(window->Label3->text(), expected);
    }

    void laterStartFetchesMessagesAndShowsNoNotice() {
        WindowRig rig;
        rig.makeDataFolder();
        // The notice is served although it must not be fetched. Without it, the missing box could
        // simply mean that there was nothing to show.
        rig.publicFile("install.txt", "notice");
        rig.publicFile("messages.txt", "line one\r\nline two\n");
        auto window = rig.open();
        QVERIFY(rig.boxes.shown().empty());
        QVERIFY(window->Timer1->isActive());
        const std::string folder = "/" + window->services.endpoints.publicFolder + "/";
        const std::string requests = rig.serviceLog();
        QVERIFY2(requests.find("GET " + folder + "messages.txt") != std::string::npos, requests.c_str());
        // Searched without "GET ", so a request for the notice by another method would be found as
        // well.
        QVERIFY2(requests.find(folder + "install.txt") == std::string::npos, requests.c_str());
    }

    void errorInsideTheChecksLeavesTheWindowOpenWithTheTimerOff() {
        WindowRig rig;
        rig.makeDataFolder();
        // The window is opened without being shown, which leaves room to close the log between the
        // start-up and the checks.
        auto window = rig.open(false);
        QVERIFY(!window->startupAborted());
        // The log is gone: the first line of the checks raises.
        programLog().close();
        window->show();
        // Waits for the checks to report their end instead of reading the widgets right after
        // show().
        QVERIFY(QTest::qWaitFor([&] { return window->showChecksDone(); }, 20000));
        QVERIFY(window->isVisible());
        QVERIFY(!window->Timer1->isActive());
        // The footer is still empty, so the error came before that step, and the checks did not go
        // on after it.
        QVERIFY(window->Label3->text().isEmpty());
        QVERIFY(rig.boxes.shown().empty());
    }

    // An error after the log opened is not dropped: the log says what it was.
    void errorInsideTheChecksIsLogged() {
        WindowRig rig;
        rig.publicFile("install.txt", "first-run notice");
        // The data folder was not made, so this is a first start and the notice box appears. The
        // error is raised from inside that box, while the log is open.
        rig.boxes.onBox(
            [](const app::BoxRecord&) { throw std::runtime_error("the notice could not be shown"); });
        auto window = rig.open();
        QVERIFY(window->services.folders.firstRun);
        QVERIFY(window->isVisible());
        QVERIFY(!window->Timer1->isActive());
        const QStringList log = rig.logLines();
        // The text after "@" is the step that was under way, and the error is the last line: "GUI
        // Init Completed." does not follow it.
        QCOMPARE(log.back(), QStringLiteral("ERROR: the notice could not be shown @ Creating GUI"));
        QVERIFY(!log.contains("GUI Init Completed."));
    }
};

KM_WINDOW_TEST(StartupChecksTest)
#include "startup_checks_test.moc"
