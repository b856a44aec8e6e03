// The remembered customer key: the store's entry, the move of an old record's
// "CID" into the store, and stores that are missing, failing or silent.
#include "testkit/window_rig.h"
#include "tests/app/window_test_registry.h"

#include "local/file_io.h"
#include "local/ini_file.h"
#include "platform/null_credential_store.h"
#include "session/remembered_key.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <filesystem>

using namespace km;
using namespace km::test;

namespace {

// Two tests compare the file on disk with this text byte for byte, so an untouched record can be
// told from a rewritten one. The comment line, the second key and the second section are there so
// that a rewrite has something to lose besides "CID".
const char* kOldRecord = "; written by an older manager\n"
                         "[General]\n"
                         "CID=OLD-KEY-4711\n"
                         "Other=kept\n"
                         "[Packages]\n"
                         "2MACVST=1.2\n";

// True when any file under `folder` holds `needle`.
bool anyFileHolds(const std::string& folder, const std::string& needle) {
    // The walk goes down through all subfolders. Folders are skipped before readWholeFile sees
    // them, and the iterator raises if `folder` itself does not exist.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && readWholeFile(entry.path().string()).find(needle) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

// A test puts the record and the store into the wanted state first and opens the window last,
// because the key is looked up while the window starts. Anything set on the rig after open() would
// come too late for that start.
class RememberedKeyTest : public QObject {
    Q_OBJECT
private slots:
    // Both places hold a key here, with different values, so the text in the box tells which of
    // them was used.
    void storeEntryFillsTheKeyBox() {
        WindowRig rig;
        rig.makeDataFolder();
        rig.writeHomeFile("Music/Korvane3/Installer/installed.dat", kOldRecord);
        rig.memoryStore->store("STORED-KEY-1");
        auto window = rig.open();
        QCOMPARE(window->ekey->text(), QString("STORED-KEY-1"));
        // The store's entry wins; the record is not touched.
        QCOMPARE(readWholeFile(rig.recordPath()), std::string(kOldRecord));
    }

    void oldRecordKeyMovesIntoTheStore() {
        WindowRig rig;
        rig.makeDataFolder();
        rig.writeHomeFile("Music/Korvane3/Installer/installed.dat", kOldRecord);
        auto window = rig.open();

        QCOMPARE(window->ekey->text(), QString("OLD-KEY-4711"));
        QCOMPARE(rig.memoryStore->key(), std::optional<std::string>("OLD-KEY-4711"));
        IniFile record(rig.recordPath());
        QVERIFY(!record.hasKey("General", "CID"));
        QCOMPARE(record.readString("General", "Other"), std::string("kept"));
        QCOMPARE(record.readString("Packages", "2MACVST"), std::string("1.2"));
        // kOldRecord begins with ";", so the three mark bytes at the front can only come from the
        // rewrite that dropped "CID".
        QVERIFY(readWholeFile(rig.recordPath()).starts_with("\xEF\xBB\xBF"));
        // The key is in no file of the home folder and not in the log.
        window->close();
        QVERIFY(!anyFileHolds(rig.home(), "OLD-KEY-4711"));
    }

    void migratedRecordKeyMovesToo() {
        WindowRig rig;
        // The record lies in the older Documents folder and makeDataFolder() is not called, so the
        // start has to bring the record over before its key can move. recordPath() names the file
        // under Music.
        rig.writeHomeFile("Documents/Korvane3/Installer/installed.dat", "[General]\nCID=MIGRATED-9\n");
        auto window = rig.open();
        QCOMPARE(window->ekey->text(), QString("MIGRATED-9"));
        QCOMPARE(rig.memoryStore->key(), std::optional<std::string>("MIGRATED-9"));
        QVERIFY(!IniFile(rig.recordPath()).hasKey("General", "CID"));
    }

    void keyStaysInTheRecordWhenTheStoreDoesNotTakeIt_data() {
        QTest::addColumn<bool>("missingStore");
        QTest::newRow("failing store") << false;
        QTest::newRow("no store on this system") << true;
    }
    void keyStaysInTheRecordWhenTheStoreDoesNotTakeIt() {
        QFETCH(bool, missingStore);
        WindowRig rig;
        rig.makeDataFolder();
        rig.writeHomeFile("Music/Korvane3/Installer/installed.dat", kOldRecord);
        // The store must be swapped or set to fail before open(). Replacing `credentials` leaves
        // memoryStore out of this start altogether.
        if (missingStore)
            rig.credentials = std::make_shared<platform::NullCredentialStore>();
        else
            rig.memoryStore->failStore(true);
        auto window = rig.open();

        QCOMPARE(window->ekey->text(), QString("OLD-KEY-4711"));
        // The key may leave the record only once the store has taken it. The whole text is
        // compared, so even a rewrite that kept "CID" would fail here.
        QCOMPARE(readWholeFile(rig.recordPath()), std::string(kOldRecord));
        QVERIFY(!window->startupAborted());
        QVERIFY(window->Timer1->isActive());
    }

    void unreachableStoreHoldsNoKey() {
        WindowRig rig;
        rig.makeDataFolder();
        // The entry goes in before loading is made to fail, so the empty box comes from the
        // failure and not from an empty store.
        rig.memoryStore->store("UNREACHABLE");
        rig.memoryStore->failLoad(true);
        auto window = rig.open();
        QVERIFY(window->ekey->text().isEmpty());
        QVERIFY(window->Timer1->isActive());
    }

    void silentStoreCostsTheStartUpOnlyItsTimeout() {
        WindowRig rig;
        rig.makeDataFolder();
        rig.memoryStore->store("TOO-LATE");
        rig.memoryStore->delayLoad(std::chrono::seconds(60));
        QElapsedTimer clock;
        clock.start();
        auto window = rig.open(false);
        // The store would answer after 60 s and is given 1.5 s. The limit of 20 s lies between the
        // two: a slow machine still passes, a start that waits for the answer does not.
        QVERIFY2(clock.elapsed() < 20000, "the start-up waited for the store");
        QCOMPARE(rig.memoryStore->lastTimeout(), std::chrono::milliseconds(1500));
        QVERIFY(window->ekey->text().isEmpty());
        QVERIFY(!window->startupAborted());
    }

    void recordWithoutKeyIsLeftAlone() {
        WindowRig rig;
        rig.makeDataFolder();
        // "CID" is present but empty, which counts as no key: nothing is stored, and the line is
        // not even removed from the record.
        const std::string record = "[General]\nCID=\n[Packages]\nA=1\n";
        rig.writeHomeFile("Music/Korvane3/Installer/installed.dat", record);
        auto window = rig.open();
        QVERIFY(window->ekey->text().isEmpty());
        QCOMPARE(readWholeFile(rig.recordPath()), record);
        QCOMPARE(rig.memoryStore->storeCalls(), 0);
    }

    void unreadableRecordStopsTheStartUp() {
        WindowRig rig;
        rig.makeDataFolder();
        // A folder where the record belongs cannot be read.
        QVERIFY(makeDirs(rig.recordPath()));
        auto window = rig.open();
        QVERIFY(window->startupAborted());
        QCOMPARE(rig.boxes.shown().size(), size_t(1));
        QVERIFY(rig.boxes.shown()[0].text.contains(QString::fromStdString(rig.recordPath())));
        // In a normal start "Collecting system data." comes next, so this last line shows that the
        // start ended at the record.
        QCOMPARE(rig.logLines().back(), QString("Checking history."));
    }
};

KM_WINDOW_TEST(RememberedKeyTest)
#include "remembered_key_test.moc"
