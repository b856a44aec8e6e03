// The start-up sequence: log lines in order, first start against a migrated
// start, the system link and BQ6 guards, a log that cannot be opened.
#include "testkit/window_rig.h"
#include "tests/app/window_test_registry.h"

#include "local/activity_log.h"
#include "local/file_io.h"
#include "local/ini_file.h"
#include "transfer/service_thread.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace km;
using namespace km::test;

namespace {

// The lines of an undisturbed start up to the point where the window can be shown. Only the system
// link folder differs from rig to rig, so it is passed in.
QStringList startupLines(const QString& aspath) {
    return {"[QUENDAL-KM 1.1.7]",      "Verifying directories.",   "Checking history.",
            "Collecting system data.", "BQ6 File Initialization.", "Checking system link.",
            "ASPATH=" + aspath,        "Starting service thread.", "Checking version.",
            "Checking server status.", "Initialization Complete."};
}

// What showing the window adds after startupLines() when the service is well and no newer version
// exists.
const QStringList kShowLines{"Creating GUI.", "GINFO: Version.", "GINFO: N-INSTALL.", "GUI Init Completed."};

} // namespace

// What a test writes into the home folder before open() decides the kind of start:
// makeDataFolder() gives a later start, files under Documents a migrated one, and neither of them
// a first start. The failing starts put something unusable in the place of one file or folder and
// check how far the log got.
class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void normalStartLogsEveryStepInOrder() {
        WindowRig rig;
        rig.makeDataFolder();
        auto window = rig.open();
        QVERIFY(!window->startupAborted());
        QVERIFY(window->isVisible());
        QVERIFY(window->Timer1->isActive());
        QVERIFY(rig.boxes.shown().empty());

        QString home = QString::fromStdString(rig.home());
        // The whole lists are compared, so a missing, extra or swapped line fails the test.
        QCOMPARE(rig.logLines(), startupLines(home + "/Library/Application Support/Korvane3") + kShowLines);
        QVERIFY(window->bUninstall->isEnabled());

        window->close();
        QVERIFY(!programLog().isOpen());
        // The window is closed but not yet destroyed, so its thread object can still be asked
        // whether it was told to stop.
        QVERIFY(window->dlThread->ServiceStop.load());
    }

    void firstStartCreatesFoldersAndShowsTheNotice() {
        WindowRig rig;
        rig.publicFile("install.txt", "Welcome to the manager.\nRead this first.");
        auto window = rig.open();

        QVERIFY(window->services.folders.firstRun);
        QVERIFY(dirExists(rig.dataFolder() + "/Installer"));
        QVERIFY(dirExists(rig.home() + "/Library/Application Support/KorvaneInstall"));
        // The link is written with a byte order mark, with "~" in place of the home folder, and
        // with a line end. The rig's real home path does not appear in it.
        QCOMPARE(readWholeFile(rig.dataFolder() + "/sllink.txt"),
                 std::string("\xEF\xBB\xBF~/Library/Application Support/Korvane3\n"));
        QCOMPARE(readWholeFile(rig.dataFolder() + "/bq6.mmf"), std::string(65564, '\0'));
        // After a first start there is nothing to uninstall yet, so the button is off, unlike in
        // the normal and the migrated start.
        QVERIFY(!window->bUninstall->isEnabled());
        QVERIFY(window->ekey->text().isEmpty());

        QCOMPARE(rig.boxes.shown().size(), size_t(1));
        QCOMPARE(rig.boxes.shown()[0].kind, app::BoxKind::Information);
        QCOMPARE(rig.boxes.shown()[0].buttons, app::BoxButtons::Ok);
        QCOMPARE(rig.boxes.shown()[0].text, QString("Welcome to the manager.\nRead this first."));
        QVERIFY(window->Timer1->isActive());
    }

    void migratedStartIsNotAFirstRun() {
        WindowRig rig;
        // Served on purpose: a start that took the migrated folder for a first run would show this
        // text in a box.
        rig.publicFile("install.txt", "first-run notice");
        rig.writeHomeFile("Documents/Korvane3/sllink.txt", "~/Sounds/~x\n");
        rig.writeHomeFile("Documents/Korvane3/korvane3.ini", "[General]\nOHL=3\nName=kept\n");
        rig.writeHomeFile("Documents/Korvane3/Installer/installed.dat", "[Packages]\n2MACVST=1.2\n");
        auto window = rig.open();

        QVERIFY(!window->services.folders.firstRun);
        QVERIFY(window->bUninstall->isEnabled());
        QVERIFY(rig.boxes.shown().empty());
        // Only the first line's leading "~" becomes the home folder; a later one is part of a name.
        QString home = QString::fromStdString(rig.home());
        QVERIFY(rig.logLines().contains("ASPATH=" + home + "/Sounds/~x"));
        IniFile record(rig.recordPath());
        QCOMPARE(record.readString("Packages", "2MACVST"), std::string("1.2"));
        IniFile settings(rig.dataFolder() + "/korvane3.ini");
        // The start sets "OHL" to 15 over the migrated 3, while "Name" beside it keeps its value.
        // The file in the previous folder still says 3.
        QCOMPARE(settings.readString("General", "OHL"), std::string("15"));
        QCOMPARE(settings.readString("General", "Name"), std::string("kept"));
        // The previous folder stays as it was.
        QCOMPARE(readWholeFile(rig.previousFolder() + "/korvane3.ini"),
                 std::string("[General]\nOHL=3\nName=kept\n"));
    }

    void emptySystemLinkFileEndsTheProgram() {
        WindowRig rig;
        rig.makeDataFolder();
        // The file exists but has no line at all, and that ends the program. A file whose first
        // line is empty is a different case: the start goes on with the default folder.
        rig.writeHomeFile("Music/Korvane3/sllink.txt", "");
        auto window = rig.open();

        QVERIFY(window->startupAborted());
        QVERIFY(!window->isVisible());
        QCOMPARE(rig.boxes.texts(),
                 QStringList{"Error initializing installer. Please contact tech support!"});
        QCOMPARE(rig.boxes.shown()[0].kind, app::BoxKind::Plain);
        QCOMPARE(rig.logLines().back(), QString("Checking system link."));
        // The start ended before "Starting service thread.", so no thread was made that would have
        // to be stopped.
        QVERIFY(!window->dlThread);
    }

    void systemLinkWithAnEmptyFirstLineNamesTheDefaultFolder() {
        WindowRig rig;
        rig.makeDataFolder();
        // Only the first line counts. It is empty, so the default folder is used, and the path on
        // the second line is not taken in its place.
        rig.writeHomeFile("Music/Korvane3/sllink.txt", "\n/ignored\n");
        auto window = rig.open();
        QVERIFY(!window->startupAborted());
        QVERIFY(rig.logLines().contains("ASPATH=" + QString::fromStdString(rig.home()) +
                                        "/Library/Application Support/Korvane3"));
    }

    void unusableBq6FileIsReportedAndTheStartGoesOn() {
        WindowRig rig;
        rig.makeDataFolder();
        // A folder in the file's place cannot be opened for writing, not even by root.
        QVERIFY(makeDirs(rig.dataFolder() + "/bq6.mmf"));
        auto window = rig.open();

        QVERIFY(!window->startupAborted());
        QCOMPARE(rig.boxes.shown().size(), size_t(1));
        QCOMPARE(rig.boxes.shown()[0].kind, app::BoxKind::Plain);
        // Only the beginning is compared; the text after the bracket is left open.
        QString expected = QString::fromStdString("Cannot init BQ6 file [" + rig.dataFolder() + "/bq6.mmf] ");
        QVERIFY2(rig.boxes.shown()[0].text.startsWith(expected), qPrintable(rig.boxes.shown()[0].text));
        // The box does not end the start: the steps after the BQ6 file still run, and the timer is
        // on at the end.
        QVERIFY(rig.logLines().contains("Initialization Complete."));
        QVERIFY(window->Timer1->isActive());
    }

    void logThatCannotBeOpenedStopsTheStartUp() {
        WindowRig rig;
        // A file where the installer folder belongs: no folder, no log.
        rig.writeHomeFile("Music/Korvane3/Installer", "not a folder");
        auto window = rig.open();

        QVERIFY(window->startupAborted());
        QVERIFY(!window->isVisible());
        QCOMPARE(rig.boxes.shown().size(), size_t(1));
        QCOMPARE(rig.boxes.shown()[0].kind, app::BoxKind::Warning);
        // The wording is not fixed here, only that the user is told something.
        QVERIFY(!rig.boxes.shown()[0].text.isEmpty());
        QVERIFY(!window->dlThread);
    }

    void secondRunLogsOnlyItsOwnLines() {
        WindowRig rig;
        rig.makeDataFolder();
        // The first window is closed and, being a temporary, destroyed at the end of this
        // statement, before the second one opens the same log.
        rig.open()->close();
        auto window = rig.open();
        // The start line occurs once and stands first, so the second run began the log anew
        // instead of adding to it.
        QCOMPARE(rig.logLines().count("[QUENDAL-KM 1.1.7]"), 1);
        QCOMPARE(rig.logLines().front(), QString("[QUENDAL-KM 1.1.7]"));
    }
};

KM_WINDOW_TEST(StartupTest)
#include "startup_test.moc"
