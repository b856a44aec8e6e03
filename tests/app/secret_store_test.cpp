// The Secret Service back end for real: runs only on a private D-Bus session
// with an unlocked keyring (see tests/app/CMakeLists.txt), never against the
// user's own keyring.
#include "testkit/window_rig.h"
#include "tests/app/window_test_registry.h"

#include "local/file_io.h"
#include "local/ini_file.h"
#include "platform/credential_store_secret.h"

#include <QLineEdit>
#include <QTest>

using namespace km;
using namespace km::test;
using namespace std::chrono_literals;

class SecretStoreTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (qEnvironmentVariable("KM_PRIVATE_SECRET_SERVICE") != "1")
            QSKIP("needs the private D-Bus session that CTest starts");
        QVERIFY(platform::makeCredentialStore()->remove());
    }
    void cleanup() { platform::makeCredentialStore()->remove(); }

    void storeLoadAndRemove() {
        auto store = platform::makeCredentialStore();
        QCOMPARE(store->load(5s), std::nullopt);
        QVERIFY(store->store("KEY-ONE"));
        QCOMPARE(store->load(5s), std::optional<std::string>("KEY-ONE"));
        QVERIFY(store->store("KEY-TWO"));
        // Another store object (as at the next start) sees the same entry.
        QCOMPARE(platform::makeCredentialStore()->load(5s), std::optional<std::string>("KEY-TWO"));
        QVERIFY(store->remove());
        QCOMPARE(store->load(5s), std::nullopt);
        QVERIFY(store->remove());
    }

    void windowMovesTheOldKeyIntoTheKeyring() {
        {
            WindowRig rig;
            rig.credentials = platform::makeCredentialStore();
            rig.makeDataFolder();
            rig.writeHomeFile("Music/Korvane3/Installer/installed.dat", "[General]\nCID=KEYRING-KEY-7\n");
            auto window = rig.open();
            QCOMPARE(window->ekey->text(), QString("KEYRING-KEY-7"));
            QVERIFY(!IniFile(rig.recordPath()).hasKey("General", "CID"));
            QVERIFY(readWholeFile(rig.recordPath()).find("KEYRING-KEY-7") == std::string::npos);
        }
        QCOMPARE(platform::makeCredentialStore()->load(5s), std::optional<std::string>("KEYRING-KEY-7"));
        {
            // The next start finds the key in the keyring.
            WindowRig rig;
            rig.credentials = platform::makeCredentialStore();
            rig.makeDataFolder();
            auto window = rig.open();
            QCOMPARE(window->ekey->text(), QString("KEYRING-KEY-7"));
        }
    }
};

KM_WINDOW_TEST(SecretStoreTest)
#include "secret_store_test.moc"
