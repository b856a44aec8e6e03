// Start Install, Cancel, Exit, Uninstall, the set-all buttons and the
// Uninstall button's state at start.
#include "tests/app/install_run_rig.h"
#include "tests/app/window_test_registry.h"

#include "app/package_rows.h"
#include "install/archive_writer.h"
#include "install/staged_archive.h"
#include "local/file_io.h"
#include "local/ini_file.h"
#include "testkit/thread_state.h"
#include "testkit/wait_for.h"
#include "transfer/refresh_rules.h"
#include "transfer/service_thread.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

using namespace km;
using namespace km::test;

namespace {

// The tests compare this text exactly, with its "\r\n" line ends.
const QString kUninstallQuestion =
    "This will remove all Korvane files from your computer.\r\n\r\n"
    "You should do this only if you are sure you DO NOT want to use Korvane on this computer anymore.\r\n\r\n"
    "Are you sure you want to continue?";
const QString kExitQuestion = "Installations are still in progress. Are you sure you want to exit?";

// A privileged runner whose removal holds until the test opens the gate (or
// 20 s pass), so that the test acts while Uninstall is under way.
class GatedRunner final : public platform::PrivilegedRunner {
public:
    // Runs none of the commands and still answers true, so the Uninstall is told that the removal
    // worked while the files stay where they are. uninstallRunsOffTheWindowsThread relies on that.
    // This call blocks the Uninstall's worker, not the window.
    bool runAsAdmin(const std::vector<platform::CommandLine>&) override {
        entered = true;
        // The limit keeps a test that fails before it opens the gate from holding the worker for
        // good. A steady clock is not moved by changes of the system time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!open && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    // Set by the worker and polled by the test, so it must be atomic. Once true, the Uninstall is
    // known to be at its privileged step.
    std::atomic<bool> entered{false};
    // Set by the test or by a helper thread of its own, and read by the worker in its waiting
    // loop.
    std::atomic<bool> open{false};
};

} // namespace

// The window is driven as a user would, by clicks and close events, with answers queued for the
// boxes beforehand. Install runs are not really carried out: a test writes the thread's command
// itself and calls Timer1Timer() to let the window react. Uninstalls do run, on files that
// installed() and touch() lay out, and the tests wait on uninstallRunning() before they look at
// the disk.
class WindowCommandsTest : public QObject {
    Q_OBJECT
private:
    // Made anew for each test, and it owns the window along with the rig's folders, boxes and
    // stores.
    std::unique_ptr<InstallRunRig> run_;
    // Borrowed from run_: it dangles as soon as run_ or its window is replaced or reset, so it
    // must then be set again.
    app::TformD* w_ = nullptr;

    TqdDLThread& thread() { return run_->thread(); }
    // The tests use the position in this list as the row number, matching the index in the
    // thread's Downloads.
    QList<QComboBox*> choices() { return w_->sboxContent->findChildren<QComboBox*>(); }
    std::string home() { return run_->rig.home(); }
    std::string contentFolder() { return home() + "/Library/Application Support/Korvane3"; }
    std::string staging() { return home() + "/Library/Application Support/KorvaneInstall"; }
    std::string korvaneApp() { return run_->applications() + "/korvane.app"; }
    std::string components() { return home() + "/Library/Audio/Plug-Ins/Components"; }
    std::string vst() { return home() + "/Library/Audio/Plug-Ins/VST"; }
    // Creates the parent folders first: for "/a/b/c.txt" that is "/a/b". The path must contain a
    // slash, or the whole of it would be taken for the folder.
    void touch(const std::string& path, const std::string& contents = "x") {
        makeDirs(path.substr(0, path.rfind('/')));
        writeFileAtomic(path, contents);
    }
    // A package as the installer leaves it: recorded, its archive staged
    // with its version note, its entries written below `folder` (and, for an
    // AAX package, copied into `copiedTo`).
    void installed(const std::string& id, const std::string& folder, const std::vector<ArchiveFile>& files,
                   const std::string& copiedTo = {}) {
        makeDirs(run_->rig.dataFolder() + "/Installer");
        IniFile record(run_->rig.recordPath());
        // The record, the staged archive and the files on disk must agree, for the Uninstall takes
        // its list of product files from them. A file that no archive names counts as the user's
        // and is kept.
        record.writeString("Packages", id, "1.0");
        record.updateFile();
        const std::string archive = staging() + "/" + id + ".qxp3";
        makeDirs(staging());
        writeFileAtomic(archive, buildArchive(files));
        // The note carries the size of the finished archive, so it can only be written after the
        // archive itself.
        noteStagedVersion(archive, "1.0", readWholeFile(archive).size());
        // The same bytes go into the archive and onto the disk. Were they different, the Uninstall
        // would take the file for one the user changed and keep it.
        for (const ArchiveFile& file : files) {
            touch(folder + "/" + file.relativePath, file.contents);
            if (!copiedTo.empty())
                touch(copiedTo + "/" + file.relativePath, file.contents);
        }
    }

    // Opens the window and starts an Uninstall whose AAX removal holds at its
    // gate: an AAX package is installed, so that there is something to remove
    // with administrator rights.
    std::shared_ptr<GatedRunner> startHeldUninstall() {
        w_ = &run_->open();
        installed("1KORVAAX", staging(), {{"Korvane.aaxplugin/Contents/x", "Korvane AAX"}},
                  run_->aaxSystem());
        auto gate = std::make_shared<GatedRunner>();
        // The runner belongs to the open window's services, so it is swapped after open() and
        // before the click that starts the removal.
        w_->services.privileged = gate;
        // Without a queued Yes the question would be answered by its default, No, and the gate
        // would never be reached.
        run_->rig.boxes.nextAnswer(app::BoxAnswer::Yes);
        QTest::mouseClick(w_->bUninstall, Qt::LeftButton);
        (void)QTest::qWaitFor([&] { return gate->entered.load(); }, 10000); // the caller checks
        return gate;
    }

private slots:
    void init() { run_ = std::make_unique<InstallRunRig>(); }
    // QTest calls this after a failed test too. The rig and its window go first, and the pointer
    // into them is cleared afterwards.
    void cleanup() {
        run_.reset();
        w_ = nullptr;
    }

    void uninstallButtonFollowsTheFirstRunFlag() {
        w_ = &run_->open(true);
        QVERIFY(!w_->bUninstall->isEnabled());
        // An install run's end enables it.
        thread().dldCommand = kCommandRunFinished;
        // Called directly, so that the test need not wait for the timer to fire.
        w_->Timer1Timer();
        QVERIFY(w_->bUninstall->isEnabled());

        // The assignment destroys the first rig and its window, so w_ must be set again before it
        // is used.
        run_ = std::make_unique<InstallRunRig>();
        w_ = &run_->open(false);
        QVERIFY(w_->bUninstall->isEnabled());
    }

    void startInstallFreezesChoicesAndStartsTheRun() {
        w_ = &run_->open();
        // Forty rows make the list longer than its view, so that the scroll position set below has
        // an effect.
        run_->addRows(std::vector<int>(40, 0));
        // No connect took place in this test, so the controls it would have brought up are set by
        // hand.
        w_->bInstall->setEnabled(true);
        w_->bSkipAll->show();
        w_->bReinstallAll->show();
        w_->sbox->verticalScrollBar()->setValue(300);

        QTest::mouseClick(w_->bInstall, Qt::LeftButton);
        // The list returns to its top when a run starts.
        QCOMPARE(w_->sbox->verticalScrollBar()->value(), 0);
        for (QComboBox* choice : choices())
            QVERIFY(choice->isHidden());
        QVERIFY(w_->bCancel->isEnabled());
        QVERIFY(!w_->bInstall->isEnabled());
        QVERIFY(!w_->bUninstall->isEnabled());
        QVERIFY(w_->bSkipAll->isHidden());
        QVERIFY(w_->bReinstallAll->isHidden());
        QVERIFY(w_->bExit->isEnabled());
        QCOMPARE(thread().dldCommand.load(), int(kCommandInstallRun));

        // Cancel only asks the thread.
        QTest::mouseClick(w_->bCancel, Qt::LeftButton);
        QVERIFY(thread().dldCancel.load());
        QVERIFY(w_->bCancel->isEnabled());
        // Cancel sets a flag beside the command. The command stays on the install run, and the
        // buttons stay as they are until the thread reports the end of the run.
        QCOMPARE(thread().dldCommand.load(), int(kCommandInstallRun));
        QVERIFY(run_->rig.boxes.shown().empty());

        // The run ends: the timer restores the buttons.
        thread().dldCommand = kCommandRunFinished;
        w_->Timer1Timer();
        QVERIFY(w_->bConnect->isEnabled());
        QVERIFY(w_->bUninstall->isEnabled());
        QVERIFY(!w_->bCancel->isEnabled());
        // The end of a run does not bring back Install or the choice lists, although Connect and
        // Uninstall are on again.
        QVERIFY(!w_->bInstall->isEnabled());
        QVERIFY(w_->bExit->isEnabled());
        for (QComboBox* choice : choices())
            QVERIFY(choice->isHidden());
    }

    void exitWithoutARunClosesAtOnce() {
        w_ = &run_->open();
        QTest::mouseClick(w_->bExit, Qt::LeftButton);
        QVERIFY(run_->rig.boxes.shown().empty());
        QVERIFY(!w_->isVisible());
        // The cancel flag is set on the way out even when no run is active.
        QVERIFY(thread().dldCancel.load());
    }

    void exitDuringARunAsksWithNoAsDefault() {
        w_ = &run_->open();
        // Writing the command is enough to make the window treat a run as active.
        thread().dldCommand = kCommandInstallRun;
        // No answer queued: the box's default button answers.
        QTest::mouseClick(w_->bExit, Qt::LeftButton);
        QCOMPARE(run_->rig.boxes.shown().size(), std::size_t(1));
        const app::BoxRecord box = run_->rig.boxes.shown().front();
        QCOMPARE(box.kind, app::BoxKind::Warning);
        QCOMPARE(box.buttons, app::BoxButtons::YesNo);
        QCOMPARE(box.text, kExitQuestion);
        QVERIFY(w_->isVisible());
        // After No the run must go on undisturbed: neither the cancel flag nor the command has
        // changed.
        QVERIFY(!thread().dldCancel.load());
        QCOMPARE(thread().dldCommand.load(), int(kCommandInstallRun));

        run_->rig.boxes.nextAnswer(app::BoxAnswer::Yes);
        QTest::mouseClick(w_->bExit, Qt::LeftButton);
        QVERIFY(!w_->isVisible());
        QVERIFY(thread().dldCancel.load());
    }

    // Closing the window by other means than Exit (the window manager, the
    // session ending) follows the same rules.
    void closeFollowsTheExitRules_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("answer"); // BoxAnswer; unused when no run is active
        QTest::addColumn<bool>("closes");
        // A No is queued here and the window closes all the same, which shows that without a run
        // the question is not asked.
        QTest::newRow("no run") << false << int(app::BoxAnswer::No) << true;
        QTest::newRow("run, answered No") << true << int(app::BoxAnswer::No) << false;
        QTest::newRow("run, answered Yes") << true << int(app::BoxAnswer::Yes) << true;
    }
    void closeFollowsTheExitRules() {
        QFETCH(bool, running);
        QFETCH(int, answer);
        QFETCH(bool, closes);
        w_ = &run_->open();
        if (running)
            thread().dldCommand = kCommandInstallRun;
        // Starts as true so that the check below fails if the box never appears. The callback then
        // records whether the run had already been cancelled while the user was still being asked.
        bool cancelAtQuestion = true;
        run_->rig.boxes.onBox([&](const app::BoxRecord&) { cancelAtQuestion = thread().dldCancel.load(); });
        run_->rig.boxes.nextAnswer(static_cast<app::BoxAnswer>(answer));

        QCloseEvent event; // as the window manager sends it
        // sendEvent() delivers the event before it returns, so the window's decision can be read
        // from the event straight afterwards.
        QApplication::sendEvent(w_, &event);

        QCOMPARE(run_->rig.boxes.texts(), running ? QStringList{kExitQuestion} : QStringList{});
        if (running) {
            QCOMPARE(run_->rig.boxes.shown().front().buttons, app::BoxButtons::YesNo);
            QVERIFY(!cancelAtQuestion);
        }
        QCOMPARE(event.isAccepted(), closes);
        // Closing and cancelling go together: a refused close must not stop the run, and an
        // accepted one must.
        QCOMPARE(thread().dldCancel.load(), closes);
        if (running)
            QCOMPARE(thread().dldCommand.load(), int(kCommandInstallRun));
        if (!closes) {
            // The window goes on: the log is still open and a later Exit still asks.
            QVERIFY(w_->isVisible());
            run_->rig.boxes.nextAnswer(app::BoxAnswer::Yes);
            QTest::mouseClick(w_->bExit, Qt::LeftButton);
            QCOMPARE(run_->rig.boxes.texts(), (QStringList{kExitQuestion, kExitQuestion}));
            QVERIFY(!w_->isVisible());
            QVERIFY(thread().dldCancel.load());
        }
    }

    // Turning the wheel over a closed choice list scrolls the package list;
    // the choice stays as it was.
    void wheelOverAChoiceListScrollsTheList() {
        w_ = &run_->open();
        run_->addRows(std::vector<int>(40, 0));
        QScrollBar* bar = w_->sbox->verticalScrollBar();
        // The range of the scroll bar follows from the layout, which may need a turn of the event
        // loop after the rows are added.
        QTRY_VERIFY(bar->maximum() > 0);
        QComboBox* choice = choices()[1];
        QSignalSpy changes(choice, &QComboBox::currentIndexChanged);

        const QPointF at = QRectF(choice->rect()).center();
        // A turn of -120 is one notch of an ordinary wheel towards the user, which scrolls down.
        // On a combo box that takes the wheel itself it would move the choice from item 0 to item
        // 1.
        QWheelEvent wheel(at, choice->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(choice, &wheel);

        QCOMPARE(choice->currentIndex(), 0);
        QCOMPARE(changes.count(), 0);
        // The thread's own entry is checked as well as the list, since a changed choice would be
        // carried over to it.
        QCOMPARE(int(choiceOf(thread().Downloads[1])), int(kChoiceInstall));
        QVERIFY(bar->value() > 0);
    }

    void uninstallAnsweredNoRemovesNothing() {
        w_ = &run_->open();
        touch(contentFolder() + "/Sounds/a.wav");
        // No answer is queued, so the box's default button decides, and that must be No for a step
        // that deletes files.
        QTest::mouseClick(w_->bUninstall, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w_->uninstallRunning(), 20000);
        QCOMPARE(run_->rig.boxes.texts(), QStringList{kUninstallQuestion});
        QCOMPARE(run_->rig.boxes.shown().front().kind, app::BoxKind::Warning);
        QCOMPARE(run_->rig.boxes.shown().front().buttons, app::BoxButtons::YesNo);
        QVERIFY(fileExists(contentFolder() + "/Sounds/a.wav"));
        QVERIFY(dirExists(run_->rig.dataFolder()));
        QVERIFY(run_->privileged->calls().empty());
    }

    void uninstallWithSomeFoldersPresent() {
        w_ = &run_->open();
        // The remembered key is part of what an Uninstall removes; it is stored here so that its
        // absence at the end means something.
        run_->rig.memoryStore->store("KEY-1");
        installed("2KORVST", vst(), {{"Korvane.vst/Contents/MacOS/Korvane", "Korvane VST"}});
        // Another product's component in the same folder. It must survive, so the shared plug-in
        // folder cannot be removed as a whole.
        touch(components() + "/Other.component/keep");
        installed("1KORVAAX", staging(), {{"Korvane.aaxplugin/Contents/x", "Korvane AAX"}},
                  run_->aaxSystem());
        installed("3KORVAPP", run_->applications(), {{"korvane.app/Contents/x", "application"}});
        touch(contentFolder() + "/Sounds/a.wav");

        run_->rig.boxes.nextAnswer(app::BoxAnswer::Yes);
        QTest::mouseClick(w_->bUninstall, Qt::LeftButton);
        // The click returns while the worker is still removing, so the boxes and the disk are
        // looked at only after it has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!w_->uninstallRunning(), 20000);
        // No archive names a.wav: it is the user's, and the box says it stayed.
        QCOMPARE(
            run_->rig.boxes.texts(),
            (QStringList{kUninstallQuestion, "Korvane has been uninstalled.\nKept 1 file that Korvane did "
                                             "not install in ~/Library/Application Support/Korvane3."}));
        QCOMPARE(run_->rig.boxes.shown().back().kind, app::BoxKind::Information);
        QVERIFY(!pathExists(run_->rig.dataFolder()));
        QVERIFY(!pathExists(home() + "/Library/Audio/Plug-Ins/VST/Korvane.vst"));
        QVERIFY(fileExists(home() + "/Library/Audio/Plug-Ins/Components/Other.component/keep"));
        QVERIFY(!pathExists(run_->aaxSystem() + "/Korvane.aaxplugin"));
        QVERIFY(!pathExists(korvaneApp()));
        QVERIFY(!pathExists(staging()));
        QVERIFY(fileExists(contentFolder() + "/Sounds/a.wav"));
        QVERIFY(!run_->rig.memoryStore->load(std::chrono::milliseconds(100)).has_value());
        // The program goes on.
        QVERIFY(w_->isVisible());
    }

    // The removal runs beside the window: it keeps answering, the status line
    // counts, only Exit can be pressed, and the end restores the controls.
    void uninstallRunsOffTheWindowsThread() {
        auto gate = startHeldUninstall();
        QVERIFY(gate->entered);
        QVERIFY(w_->uninstallRunning());
        // Writes the status line at once instead of waiting for the timer.
        w_->Timer1Timer();
        QVERIFY2(w_->lStatus->text().startsWith("Uninstalling Korvane..."), qPrintable(w_->lStatus->text()));
        // The type is spelled out because the controls are of different classes and have only
        // their base in common.
        for (QWidget* control : std::initializer_list<QWidget*>{w_->bConnect, w_->bInstall, w_->bCancel,
                                                                w_->bUninstall, w_->ekey, w_->sbox})
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
        QVERIFY(w_->bExit->isEnabled());
        QCOMPARE(run_->rig.boxes.texts(), QStringList{kUninstallQuestion});

        gate->open = true;
        QTRY_VERIFY_WITH_TIMEOUT(!w_->uninstallRunning(), 10000);
        // The gate answers for the removal without doing it: the AAX file stays and is told.
        const QStringList boxes = run_->rig.boxes.texts();
        // Checked before the indexing below, which would otherwise run past the end if the second
        // box were missing.
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0], kUninstallQuestion);
        QVERIFY2(boxes[1].startsWith("Korvane has been uninstalled."), qPrintable(boxes[1]));
        QVERIFY(w_->bConnect->isEnabled() && w_->bUninstall->isEnabled() && w_->ekey->isEnabled());
        QVERIFY(!w_->bInstall->isEnabled() && !w_->bCancel->isEnabled());
        // One more tick after the end: the timer must no longer write the removal's text.
        w_->Timer1Timer();
        QVERIFY(!w_->lStatus->text().startsWith("Uninstalling"));
    }

    // Exit while the removal runs closes the window; its end waits a bounded
    // time for the worker, which owns all it uses. The gate opens once the
    // window's end is asleep in that wait.
    void exitDuringUninstallEndsCleanly() {
        auto gate = startHeldUninstall();
        QVERIFY(gate->entered);
        QTest::mouseClick(w_->bExit, Qt::LeftButton);
        QVERIFY(!w_->isVisible());
        // Taken here, on the window's thread. Inside the helper's function the same call would
        // name the helper.
        const pid_t windowThread = test::currentThreadId();
        // The helper has to be a thread of its own, because this one is about to block in the
        // window's end. It copies the pointer, so the gate lives as long as the helper needs it.
        std::thread opener([gate, windowThread] {
            // 'S' is the state of a sleeping thread. If it is not seen within 10 s the gate is
            // opened all the same, so the test cannot hang on this wait.
            test::waitFor(
                std::chrono::seconds(10), [&] { return test::threadState(windowThread) == 'S'; },
                std::chrono::milliseconds(1));
            gate->open = true;
        });
        // Destroying the window is the step under test: it waits for the worker, which the helper
        // lets go in the meantime.
        run_->window.reset();
        w_ = nullptr;
        // Must come before the checks: a failing check returns from the test, and a std::thread
        // destroyed without a join ends the program.
        opener.join();
        QCOMPARE(run_->rig.boxes.texts(), QStringList{kUninstallQuestion});
        // The data folder is gone, so the worker finished its removal although its window was
        // closed.
        QVERIFY(!pathExists(run_->rig.dataFolder()));
    }

    void uninstallWhoseAaxRemovalFails() {
        w_ = &run_->open();
        // The runner now refuses, as when the user turns down the administrator prompt.
        run_->privileged->refuse = true;
        installed("3KORVAPP", run_->applications(), {{"korvane.app/Contents/x", "application"}});
        installed("1KORVAAX", staging(), {{"Korvane.aaxplugin/Contents/x", "Korvane AAX"}},
                  run_->aaxSystem());
        touch(contentFolder() + "/Sounds/a.wav");
        installed("1KORVAU", components(), {{"Korvane.component/x", "Korvane AU"}});

        run_->rig.boxes.nextAnswer(app::BoxAnswer::Yes);
        QTest::mouseClick(w_->bUninstall, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w_->uninstallRunning(), 20000);
        QCOMPARE(run_->rig.boxes.texts(),
                 (QStringList{kUninstallQuestion, "Could not remove Korvane AAX Plugin!"}));
        QCOMPARE(run_->rig.boxes.shown().back().buttons, app::BoxButtons::Ok);
        // What the next Uninstall needs to find the product's files stays.
        QVERIFY(fileExists(run_->rig.dataFolder() + "/sllink.txt"));
        // The AU component is already gone, while the application, the staging folder and the
        // sounds are still there: a refused AAX removal ends the Uninstall at that point. The
        // archives and the link file that remain let a second Uninstall find the rest.
        QVERIFY(!pathExists(home() + "/Library/Audio/Plug-Ins/Components/Korvane.component"));
        QVERIFY(fileExists(korvaneApp() + "/Contents/x"));
        QVERIFY(dirExists(staging()));
        QVERIFY(fileExists(contentFolder() + "/Sounds/a.wav"));
        QVERIFY(w_->isVisible());
    }

    // Most computers have no AAX host: then there is nothing to remove with
    // administrator rights, no prompt, and the Uninstall runs to its end.
    void uninstallWithoutTheAaxBundleAsksForNoRights() {
        w_ = &run_->open();
        installed("3KORVAPP", run_->applications(), {{"korvane.app/Contents/x", "application"}});
        installed("0SD", contentFolder(), {{"Sounds/Kick.wav", "kick"}});
        // The system's AAX folder exists and holds a bundle, but not Korvane's, so the folder
        // alone must not lead to a prompt.
        makeDirs(run_->aaxSystem() + "/blendQ6.aaxplugin");

        run_->rig.boxes.nextAnswer(app::BoxAnswer::Yes);
        QTest::mouseClick(w_->bUninstall, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w_->uninstallRunning(), 20000);
        QCOMPARE(run_->rig.boxes.texts(), (QStringList{kUninstallQuestion, "Korvane has been uninstalled."}));
        QVERIFY(run_->privileged->calls().empty());
        QVERIFY(!pathExists(korvaneApp()));
        QVERIFY(!pathExists(staging()));
        // The one file in the content folder came from the archive, so the emptied folder goes as
        // well and the box has nothing to report as kept.
        QVERIFY(!pathExists(contentFolder()));
        QVERIFY(!pathExists(run_->rig.dataFolder()));
        QVERIFY(dirExists(run_->aaxSystem() + "/blendQ6.aaxplugin"));
    }

    // Inside the bundles each file is the product's only while it is as
    // installed; in the staging folder only the program's own names go.
    void uninstallKeepsTheUsersFilesInTheBundlesAndTheStagingFolder() {
        w_ = &run_->open();
        installed("0SD", contentFolder(), {{"Sounds/Kick.wav", "kick"}});
        installed("1KORVAU", components(), {{"Korvane.component/Contents/MacOS/Korvane", "Korvane AU"}});
        installed("2KORVST", vst(), {{"Korvane.vst/Contents/MacOS/Korvane", "Korvane VST"}});
        installed("1KORVAAX", staging(), {{"Korvane.aaxplugin/Contents/MacOS/Korvane", "Korvane AAX"}},
                  run_->aaxSystem());
        installed("3KORVAPP", run_->applications(), {{"korvane.app/Contents/MacOS/korvane", "application"}});
        const std::vector<std::string> bundles = {components() + "/Korvane.component", vst() + "/Korvane.vst",
                                                  run_->aaxSystem() + "/Korvane.aaxplugin", korvaneApp()};
        // Maps each of the user's files to its contents. The same map writes the files and checks
        // them afterwards.
        std::map<std::string, std::string> users;
        for (const std::string& bundle : bundles)
            users[bundle + "/Contents/Resources/mypreset.txt"] = "the user's preset";
        // Real archives with names close to the program's own "0SD.qxp3": another name, other
        // letter case, an added version. Being a readable archive is not enough to be removed; the
        // name must match exactly.
        for (const char* name : {"mine.qxp3", "0sd.qxp3", "0SD-3.0.3.qxp3"})
            users[staging() + "/" + name] = buildArchive({{"Sounds/Kick.wav", "kick"}});
        for (const auto& [path, contents] : users)
            touch(path, contents);

        run_->rig.boxes.nextAnswer(app::BoxAnswer::Yes);
        QTest::mouseClick(w_->bUninstall, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w_->uninstallRunning(), 20000);
        // The box shows the path in its normal form, so "." and ".." parts are resolved here
        // before the texts are compared: "/a/b/../c" becomes "/a/c".
        const std::string apps = std::filesystem::path(korvaneApp()).lexically_normal().string();
        // One line for each place with something left, in a fixed order: AU, VST, AAX,
        // application, staging. Each bundle keeps its one preset, and the staging folder keeps the
        // three archives. The content folder has no line because nothing stayed in it.
        QCOMPARE(
            run_->rig.boxes.texts(),
            (QStringList{
                kUninstallQuestion,
                QString::fromStdString(
                    "Korvane has been uninstalled.\n"
                    "Kept 1 file that Korvane did not install in "
                    "~/Library/Audio/Plug-Ins/Components/Korvane.component.\n"
                    "Kept 1 file that Korvane did not install in ~/Library/Audio/Plug-Ins/VST/Korvane.vst.\n"
                    "Kept 1 file that Korvane did not install in " +
                    run_->aaxSystem() + "/Korvane.aaxplugin.\n" +
                    "Kept 1 file that Korvane did not install in " + apps + ".\n" +
                    "Kept 3 files that Korvane did not install in ~/Library/Application "
                    "Support/KorvaneInstall.")}));
        for (const auto& [path, contents] : users)
            QCOMPARE(readWholeFile(path), contents);
        // The program file and its emptied folder are gone, while Resources beside it stays
        // because of the preset.
        for (const std::string& bundle : bundles)
            QVERIFY(!pathExists(bundle + "/Contents/MacOS"));
        QVERIFY(!pathExists(contentFolder()));
        // The AAX bundle alone needs administrator rights, and one call is enough for it.
        QCOMPARE(run_->privileged->calls().size(), std::size_t(1));
    }

    // The rule for every removal, once through the window: the user's files
    // beside the product's (in the library, the data and the staging
    // folders), and a product file the user changed, all stay and are
    // counted; what the product installed as it installed it goes.
    void uninstallKeepsTheUsersFilesAndCountsThem() {
        w_ = &run_->open();
        const std::string archive = staging() + "/0SD.qxp3";
        makeDirs(staging());
        // Laid out by hand because here the archive and the disk differ on purpose. The archive
        // says "Kick.WAV" and the disk has "Kick.wav" with the same contents, and that file must
        // still be removed, so letter case does not count here.
        writeFileAtomic(archive, buildArchive({{"Sounds/Kick.WAV", "kick"}, {"Styles/Bossa.kvs", "bossa"}}));
        noteStagedVersion(archive, "1.0", readWholeFile(archive).size());
        makeDirs(run_->rig.dataFolder() + "/Installer");
        writeFileAtomic(run_->rig.dataFolder() + "/Installer/installed.dat", "[Packages]\n0SD=1.0\n");
        makeDirs(contentFolder() + "/Sounds");
        makeDirs(contentFolder() + "/Styles");
        writeFileAtomic(contentFolder() + "/Sounds/Kick.wav", "kick");
        // These make up the counts in the box. Bossa.kvs is named by the archive but has other
        // contents, so it is the 1 changed file; "my take.wav" and korvane3.ini are the 2 that
        // were not installed. The data and the staging folder have one file each.
        const std::map<std::string, std::string> users = {
            {contentFolder() + "/Styles/Bossa.kvs", "my own Bossa"},
            {contentFolder() + "/Sounds/my take.wav", "take"},
            {contentFolder() + "/korvane3.ini", "[General]\n"},
            {run_->rig.dataFolder() + "/My Recording.wav", "recording"},
            {staging() + "/readme.txt", "readme"}};
        for (const auto& [path, contents] : users)
            writeFileAtomic(path, contents);

        run_->rig.boxes.nextAnswer(app::BoxAnswer::Yes);
        QTest::mouseClick(w_->bUninstall, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w_->uninstallRunning(), 20000);
        QCOMPARE(run_->rig.boxes.texts(),
                 (QStringList{kUninstallQuestion,
                              "Korvane has been uninstalled.\n"
                              "Kept 1 file that Korvane did not install in ~/Music/Korvane3.\n"
                              "Kept 1 file that Korvane did not install in ~/Library/Application "
                              "Support/KorvaneInstall.\n"
                              "Kept 1 file that you changed and 2 that Korvane did not install in "
                              "~/Library/Application Support/Korvane3."}));
        for (const auto& [path, contents] : users)
            QCOMPARE(readWholeFile(path), contents);
        QVERIFY(!pathExists(contentFolder() + "/Sounds/Kick.wav"));
        QVERIFY(!pathExists(archive));
        // Only the Installer folder goes from the data folder, which itself has to stay for the
        // recording.
        QVERIFY(!pathExists(run_->rig.dataFolder() + "/Installer"));
    }

    void setAllButtonsGoThroughTheChoiceLists() {
        w_ = &run_->open();
        // The three kinds of row differ in the texts of their lists: INSTALL, UPDATE and
        // RE-INSTALL come first, SKIP, SKIP and UP-TO-DATE last.
        run_->addRows({0, 1, 2});
        // Held by pointer because a QSignalSpy is a QObject and can be neither copied nor moved
        // into the vector.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (QComboBox* choice : choices())
            spies.push_back(std::make_unique<QSignalSpy>(choice, &QComboBox::currentIndexChanged));

        // A connect shows the two buttons.
        w_->bSkipAll->show();
        w_->bReinstallAll->show();
        QTest::mouseClick(w_->bSkipAll, Qt::LeftButton);
        const char* last[] = {"SKIP", "SKIP", "UP-TO-DATE"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(choices()[i]->currentText(), QString(last[i]));
            // UP-TO-DATE counts as skipping, so all three rows end with the same choice, state and
            // colour despite their different texts.
            QCOMPARE(int(choiceOf(thread().Downloads[i])), int(kChoiceSkip));
            QCOMPARE(thread().Downloads[i].dState.load(), int(kSkipped));
            QCOMPARE(app::titleColour(app::findTitleLabel(w_->sboxContent, i)), kColourGrey);
        }
        // The up-to-date row already showed its last item: no change handler.
        QCOMPARE(spies[0]->count(), 1);
        QCOMPARE(spies[1]->count(), 1);
        QCOMPARE(spies[2]->count(), 0);

        QTest::mouseClick(w_->bReinstallAll, Qt::LeftButton);
        const char* first[] = {"INSTALL", "UPDATE", "RE-INSTALL"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(choices()[i]->currentText(), QString(first[i]));
            QCOMPARE(int(choiceOf(thread().Downloads[i])), int(kChoiceInstall));
            QCOMPARE(app::titleColour(app::findTitleLabel(w_->sboxContent, i)), kColourBlack);
        }
        // The third row moves for the first time now, from UP-TO-DATE to RE-INSTALL, so its count
        // goes from 0 to 1.
        QCOMPARE(spies[2]->count(), 1);
    }
};

KM_WINDOW_TEST(WindowCommandsTest)
#include "window_commands_test.moc"
