// Connect against the reference download service: the requests, the table,
// the package rows, the summary, and the endings (refused key, empty key,
// local failure, a second connect).
#include "testkit/window_rig.h"
#include "tests/app/window_test_registry.h"

#include "app/package_rows.h"
#include "local/file_io.h"
#include "session/connect_flow.h"
#include "session/key_store_worker.h"
#include "transfer/http_client.h"
#include "transfer/service_thread.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

using namespace km;
using namespace km::test;
using namespace std::chrono_literals;

namespace {

// Begins with the full stop because it is appended to a summary such as "New files are available!
// (INSTALLS: 5)".
const QString kClick = QStringLiteral(". Click [Start Install] to proceed with download and installation.");
// Five more than fit, so MANY-1 overflows the table by a known number while FORTY-1 takes the
// first 40.
constexpr int kManyPackages = kTableSize + 5;

std::string manyId(int i) {
    // Counting from 1000 gives ids of equal length, P1000 to P1205, so that none is the beginning
    // of another.
    return std::string("P").append(std::to_string(1000 + i));
}

// The catalogue every test connects to: one customer per situation. The
// descriptions come in this package order.
void addCatalogue(WindowRig& rig) {
    // Varies just id, name and version. "12 MB" is only the text shown in the row title; the
    // package itself holds 900 bytes.
    auto pkg = [&rig](const std::string& id, const std::string& name, const std::string& version) {
        rig.package({id, name, version, "12 MB", {}, std::string(900, 'x'), {}});
    };
    pkg("1MACAU", "Korvane AU", "3.1");
    pkg("1MACAUX", "Korvane AU Extra", "3.1");
    pkg("2MACVST", "Korvane VST", "3.1");
    pkg("2MACVSTX", "Korvane VST Extra", "3.1");
    pkg("2MACAAX", "Korvane AAX", "3.1");
    pkg("00DOCS", "Manual", "2.0");
    pkg("00AS", "Sound set", "1.5");
    // installedVersions() records 1.0B against this 1.0b and expects an update, so the case of a
    // version counts.
    pkg("0SD", "Sounds", "1.0b");
    // Differs from 1MACAUX in case alone. LOWER-1 expects a single row from it, so the completion
    // rules must not treat the two as equal.
    pkg("1macaux", "Lower case", "1.0");
    pkg("11MACAUQ", "Quad", "1.0");
    std::vector<std::string> many;
    for (int i = 0; i < kManyPackages; ++i) {
        pkg(manyId(i), "Pack " + std::to_string(i), "1");
        many.push_back(manyId(i));
    }
    // A customer's ids are what the service lists, not the final rows: these two grow to five,
    // because the connect adds 1MACAUX, 00DOCS and 00AS.
    rig.customer({"FULL-1", "Ann Lee", "ann@example.org", {"0SD", "1MACAU"}, {}});
    rig.customer({"LOWER-1", "L", "l@x", {"1macaux"}, {}});
    rig.customer({"QUAD-1", "Q", "q@x", {"11MACAUQ"}, {}});
    rig.customer({"VST-1", "V", "v@x", {"2MACVST"}, {}});
    rig.customer({"VSTAAX-1", "A", "a@x", {"2MACAAX", "2MACVST"}, {}});
    rig.customer({"VERS-1", "R", "r@x", {"2MACVST", "0SD", "00AS", "00DOCS"}, {}});
    // The numbered entry replaces one of the service's answers: 1 is the login, 2 the
    // descriptions. Here the descriptions name an id that the customer does not have, so nothing
    // matches.
    rig.customer({"NONE-1", "N", "n@x", {"0SD"}, {{2, "[I=ELSE][N=x][V=1][S=1]\n"}}});
    rig.customer({"MANY-1", "M", "m@x", many, {}});
    rig.customer({"FORTY-1", "F", "f@x", std::vector<std::string>(many.begin(), many.begin() + 40), {}});
    rig.customer({"SILENT-1", "Sam", "s@x", {"0SD"}, {}, {2}}); // the descriptions are never answered
    // The login of this customer and the next succeeds; the failure comes at the descriptions,
    // after the window has already shown the name.
    rig.customer({"FAIL500-1", "Fay", "f@x", {"0SD"}, {}, {}, {{2, "get=500"}}});
    rig.customer({"CUT-1", "Cy", "c@x", {"0SD"}, {}, {}, {{2, "cut=10"}}});
}

// Acts once after `limit` unless it is destroyed first: ends a wait that a
// fault would make endless, so that the test fails instead of hanging.
class Watchdog {
public:
    // The thread starts at once, and act runs on it and not on the thread that made the watchdog,
    // so act has to be callable from there.
    Watchdog(std::chrono::seconds limit, std::function<void()> act)
        : thread_([this, limit, act = std::move(act)] {
              std::unique_lock lock(mutex_);
              // The predicate covers a done_ set before the wait began as well as spurious
              // wake-ups. The result is false only when the limit passed with done_ still unset.
              if (!changed_.wait_for(lock, limit, [this] { return done_; }))
                  act();
          }) {}
    // Ends the wait early. If act is already running it holds mutex_, so the destructor gets the
    // lock only after act has returned.
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        // Joined after the lock is released: the thread needs mutex_ to return from its wait, and
        // a join inside the block above would deadlock.
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_; // last: it uses the fields above
};

// The texts the status line showed on screen, in paint order.
class PaintedTexts : public QObject {
public:
    explicit PaintedTexts(QLabel* label) : label_(label) { label->installEventFilter(this); }
    QStringList texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Listens for painting and not for text changes, so a text replaced before it was drawn is
        // missing from the list. Repeated paints of one text give one entry; a text that returns
        // after another is listed again.
        if (watched == label_ && event->type() == QEvent::Paint &&
            (texts.isEmpty() || texts.back() != label_->text()))
            texts << label_->text();
        // Lets the label go on and handle the event; returning true would keep it from being
        // painted.
        return false;
    }

private:
    QLabel* label_;
};

// The label draws `text` as it stands: same text, no markup read, and the
// size a plain-text label of the same font needs for it.
void verifyShownAsItStands(const QLabel* label, const QString& text) {
    // A failed check leaves only this helper. The slot is recorded as failed, but its next lines
    // still run.
    QCOMPARE(label->text(), text);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QLabel plain;
    plain.setFont(label->font());
    plain.setTextFormat(Qt::PlainText);
    plain.setText(text);
    // Markup that was interpreted would change the size: "<b>Unknown</b>" read as bold text is
    // narrower than the same characters drawn one by one.
    QCOMPARE(label->sizeHint(), plain.sizeHint());
}

} // namespace

// Each slot has its own rig, service and home. The service starts within open(), so packages,
// customers and public files are added before it. connectAs() returns when the connect is over,
// and a slot can then compare the table, the rows and the status texts directly.
class ConnectTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<WindowRig> rig;
    std::unique_ptr<app::TformD> window;

    void open(bool show = false) {
        // Hidden by default, since the table and row checks need no screen; tests of painting and
        // scrolling pass true.
        window = rig->open(show);
        QVERIFY(!window->startupAborted());
        if (show)
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void connectAs(const QString& key) {
        // A successful connect leaves the button disabled, and click() does nothing on a disabled
        // button. Enabling it first lets a slot connect a second time.
        window->bConnect->setEnabled(true);
        window->ekey->setText(key);
        // Runs the connected handler directly, so the whole connect happens inside this call.
        window->bConnect->click();
    }
    DownloadTable& table() { return window->dlThread->Downloads; }
    QStringList entryIds() {
        QStringList ids;
        for (const TqdDownload& e : table()) {
            // Used entries stand together at the front, so the first free one ends the list.
            if (!e.InUse)
                break;
            ids << QString::fromStdString(e.dName);
        }
        return ids;
    }
    QStringList titles() const {
        QStringList out;
        for (int i = 0; QLabel* title = app::findTitleLabel(window->sboxContent, i); ++i)
            out << title->text();
        return out;
    }
    // Counts the controls themselves instead of asking for rows by index, so leftovers of removed
    // rows show up. A row has four: title, status, choice list and progress bar, which makes 20
    // for five rows.
    int rowControls() const {
        int n = 0;
        for (QObject* c : window->sboxContent->children()) {
            if (qobject_cast<QLabel*>(c) || qobject_cast<QComboBox*>(c) || qobject_cast<QProgressBar*>(c))
                ++n;
        }
        return n;
    }
    void verifyCleanExit() {
        QVERIFY(!window->Connecting);
        QVERIFY(window->bExit->isEnabled());
        // Null means that no wait cursor is left. An override holds for the whole application and
        // would reach into later tests.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }
    std::string productListPath() const { return window->services.folders.productListPath(); }
    // What a connect whose catalogue could not be fetched leaves: the reason
    // in the status line (kept there by the refresh timer), no row, nothing to
    // start, and Connect for another try.
    void verifyFailedCatalogue(const QString& customer, const QString& reason) {
        QCOMPARE(window->lCustomer->text(), customer);
        QVERIFY(entryIds().isEmpty());
        QCOMPARE(rowControls(), 0);
        const QString status = window->lStatus->text();
        QVERIFY2(status.startsWith(QStringLiteral("Could not get the package list: ")), qPrintable(status));
        if (!reason.isEmpty())
            QCOMPARE(status, "Could not get the package list: " + reason);
        // Matters when no reason is given: the wording is then open, but something must follow the
        // prefix.
        QVERIFY2(status.size() > int(std::strlen("Could not get the package list: ")), qPrintable(status));
        // The refresh timer writes the status line from LastAction. Had the connect set just the
        // label, the tick below would replace the reason.
        QCOMPARE(QString::fromStdString(window->dlThread->LastAction.get()), status);
        window->Timer1Timer();
        QCOMPARE(window->lStatus->text(), status);
        QVERIFY(!window->bInstall->isEnabled());
        QVERIFY(window->bConnect->isEnabled());
        QVERIFY(window->bSkipAll->isHidden());
        QVERIFY(window->bReinstallAll->isHidden());
        verifyCleanExit();
        // A catalogue that cannot be fetched is told in the status line alone; a message box
        // belongs to a local failure.
        QVERIFY(rig->boxes.shown().empty());
    }

private slots:
    void init() {
        rig = std::make_unique<WindowRig>();
        rig->makeDataFolder();
        rig->publicFile("products.dat", "Korvane\r\nblendQ6");
        addCatalogue(*rig);
    }
    void cleanup() {
        // The stall time is a static setting shared by the clients, so it is set back after each
        // slot, including one that failed halfway.
        HttpClient::setStallTimeForTests(0ms);
        // The key is remembered by a worker that may still be busy when the connect has returned;
        // it has to finish before the rig goes.
        QVERIFY(waitForRememberedKeys(10s));
        if (window)
            window->close();
        // The window goes first, because it still refers to the service that the rig owns.
        window.reset();
        rig.reset();
    }

    void fullConnect() {
        open(true);
        window->dlThread->dldCancel = true; // left over from a cancelled run
        PaintedTexts painted(window->lStatus);
        bool otherEventRan = false;
        // A zero timer fires as soon as the event loop turns. If it has not fired after the
        // connect, the status texts were painted without letting other handlers in.
        QTimer::singleShot(0, window.get(), [&otherEventRan] { otherEventRan = true; });

        // The blanks and the tab must be trimmed: the catalogue and the key store are both
        // expected to hold "FULL-1".
        connectAs(QStringLiteral("  FULL-1 \t"));

        // No other handler ran during the connect.
        QVERIFY(!otherEventRan);
        QVERIFY(!window->dlThread->dldCancel);
        verifyCleanExit();

        // The requests, the table's entries and the files the connect writes
        // are the connect flow's (its own tests); here, what the window shows
        // and keeps of them.
        QCOMPARE(window->lCustomer->text(), QStringLiteral("Logged in as Ann Lee (ann@example.org)"));
        QCOMPARE(window->UserName, QStringLiteral("Ann Lee"));
        QCOMPARE(window->catalogue.customerKey, std::string("FULL-1"));
        QCOMPARE(rig->memoryStore->key().value_or("?"), std::string("FULL-1"));

        // One row per entry, in the table's order.
        QCOMPARE(titles(),
                 (QStringList{"Korvane AU (3.1) 12 MB", "Korvane AU Extra (3.1) 12 MB", "Manual (2.0) 12 MB",
                              "Sound set (1.5) 12 MB", "Sounds (1.0b) 12 MB"}));
        QCOMPARE(rowControls(), 5 * 4);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(app::findChoiceList(window->sboxContent, i)->currentText(), QStringLiteral("INSTALL"));
            // Rows are 20 pixels apart and start at 10, so the fifth title stands at 90.
            QCOMPARE(app::findTitleLabel(window->sboxContent, i)->y(), 20 * i + 10);
            QCOMPARE(int(choiceOf(table()[i])), int(kChoiceInstall));
        }

        const QString summary = "New files are available! (INSTALLS: 5)" + kClick;
        QCOMPARE(window->lStatus->text(), summary);
        QCOMPARE(QString::fromStdString(window->dlThread->LastAction.get()), summary);
        QVERIFY(!window->bConnect->isEnabled());
        QVERIFY(window->bInstall->isEnabled());
        QVERIFY(!window->bSkipAll->isHidden());
        QVERIFY(!window->bReinstallAll->isHidden());

        // Each status text was on screen while the connect ran.
        const QStringList expected{"Verifying identity",
                                   "Downloading product list",
                                   "Downloading manifest",
                                   "Downloading references",
                                   "Downloading descriptions",
                                   "Resolving Korvane AU",
                                   "Resolving Korvane AU Extra",
                                   "Resolving Manual",
                                   "Resolving Sound set",
                                   "Resolving Sounds",
                                   summary};
        QStringList seen = painted.texts;
        // The label may also be painted while it is empty, which is not a step of the connect.
        seen.removeAll(QString());
        QCOMPARE(seen, expected);
    }

    void refusedKeyAfterAConnect() {
        open();
        connectAs("FULL-1");
        QCOMPARE(entryIds().size(), 5);

        connectAs(" WRONG-KEY ");

        // Repeats the login request to get the service's own refusal, so the expected text is not
        // a copy kept in the test. The next check makes sure that it is a refusal at all.
        const std::string refusal = window->dlThread->WaitForTextFetch(
            customerScriptUrl(window->services.endpoints, kRequestLogin,
                              window->services.endpoints.clientPrefix + "WRONG-KEY"));
        QVERIFY(!isLoginOk(refusal));
        QCOMPARE(window->lCustomer->text(), QString::fromStdString(refusal));
        // The summary of the first connect must be gone, or it would go on offering packages
        // beside a refused login.
        QCOMPARE(window->lStatus->text(), QString());
        verifyCleanExit();
        QVERIFY(window->bConnect->isEnabled());
        // The key is remembered, the table reset and the rows gone all the same.
        QVERIFY(waitForRememberedKeys(10s));
        QCOMPARE(rig->memoryStore->key().value_or("?"), std::string("WRONG-KEY"));
        QVERIFY(entryIds().isEmpty());
        QCOMPARE(rowControls(), 0);
        // The earlier login's name stays.
        QCOMPARE(window->UserName, QStringLiteral("Ann Lee"));
    }

    // Service text reaches the login line (a refusal), a row title (a package
    // name) and the status line (the thread's last action, which names
    // manifest files); each shows it literally.
    void serviceTextIsShownLiterally_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("error page") << "<br />\n<b>Warning</b>:  include(auth.php): Failed to open stream in "
                                       "<b>/srv/www/dld_main.php</b> on line <b>7</b><br />";
        QTest::newRow("markup and entity") << "<b>Unknown</b> key &amp; more";
        QTest::newRow("italics") << "Sounds <i>Live</i>";
        // The place is filled in by the test slot: data rows are built before init() has made the
        // rig, so its temporary home is not known yet.
        QTest::newRow("local picture") << "<img src=\"file://@PICTURE@\">";
    }
    void serviceTextIsShownLiterally() {
        QFETCH(QString, text);
        // The picture really exists, so a label that read the markup could load it and would take
        // its size instead of the text's.
        const QString picture = QString::fromStdString(rig->home() + "/picture.png");
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(picture));
        text.replace(QStringLiteral("@PICTURE@"), picture);
        // A description line cannot hold a line break.
        const QString name = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
        rig->package({"HX1", name.toStdString(), "1.0", "1 MB", {}, std::string(10, 'x'), {}});
        rig->customer({"MARKUP-1", "M", "m@x", {"HX1"}, {}});
        rig->customer({"REFUSED-1", "R", "r@x", {"HX1"}, {{1, text.toStdString()}}});
        open(true);

        connectAs("MARKUP-1");
        const QLabel* title = app::findTitleLabel(window->sboxContent, 0);
        QVERIFY(title);
        verifyShownAsItStands(title, name + " (1.0) 1 MB");

        // This customer's login answer is the text itself, so it arrives as a refusal and lands in
        // the login line.
        connectAs("REFUSED-1");
        verifyShownAsItStands(window->lCustomer, text);

        // The third way in: the next tick copies LastAction to the status line.
        window->dlThread->LastAction.set(text.toStdString());
        window->Timer1Timer();
        verifyShownAsItStands(window->lStatus, text);
    }

    void blanksOnlyKey() {
        open();
        connectAs("   ");
        QVERIFY(rig->boxes.shown().empty());
        QCOMPARE(window->catalogue.customerKey, std::string());
        QVERIFY(waitForRememberedKeys(10s));
        // The "?" keeps a store without a key apart from one that holds an empty key; here the
        // trimmed, empty key must have been stored.
        QCOMPARE(rig->memoryStore->key().value_or("?"), std::string());
        QVERIFY(!window->lCustomer->text().startsWith("Logged in"));
        QVERIFY(!window->lCustomer->text().isEmpty());
        verifyCleanExit();
    }

    void emptyKeyShowsTheMessage() {
        open();
        const std::string logBefore = rig->serviceLog();
        const QString customerBefore = window->lCustomer->text();
        connectAs(QString());
        QCOMPARE(rig->boxes.shown().size(), std::size_t(1));
        QCOMPARE(rig->boxes.shown()[0].kind, app::BoxKind::Information);
        QCOMPARE(rig->boxes.shown()[0].buttons, app::BoxButtons::Ok);
        // The keys a Linux user presses, not the ones of another platform.
        QCOMPARE(
            rig->boxes.shown()[0].text,
            QStringLiteral("Please copy (Ctrl+C) and paste (Ctrl+V) your customer key from your delivery "
                           "email into the customer key box."));
        // Unlike a key of blanks, an empty box ends the connect before the service is asked or a
        // key is stored.
        QCOMPARE(rig->serviceLog(), logBefore);
        QCOMPARE(window->lCustomer->text(), customerBefore);
        QCOMPARE(rig->memoryStore->storeCalls(), 0);
        QVERIFY(window->bExit->isEnabled());
        QVERIFY(!window->Connecting);
    }

    void reentryDoesNothing() {
        open();
        const std::string logBefore = rig->serviceLog();
        // Set by hand, as if a connect were under way; the flag alone has to turn the click away.
        window->Connecting = true;
        connectAs("FULL-1");
        QCOMPARE(rig->serviceLog(), logBefore);
        QVERIFY(entryIds().isEmpty());
        QVERIFY(rig->boxes.shown().empty());
        window->Connecting = false;
    }

    void manifestCompletion_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("aaxHost");
        QTest::addColumn<QStringList>("ids");
        // Runs with an AAX host present, yet nothing may be added to the lower-case id.
        QTest::newRow("lower-case listing") << "LOWER-1" << true << QStringList{"1macaux"};
        // One listed id grows to four. The result follows the order of the descriptions, so the
        // listed id comes last.
        QTest::newRow("11MACAUQ") << "QUAD-1" << false
                                  << QStringList{"1MACAUX", "00DOCS", "00AS", "11MACAUQ"};
        QTest::newRow("VST without AAX host") << "VST-1" << false << QStringList{"2MACVST", "2MACVSTX"};
        QTest::newRow("VST with AAX host")
            << "VST-1" << true << QStringList{"2MACVST", "2MACVSTX", "2MACAAX"};
        // Listed by the service itself, the AAX package is kept without a host folder; in the two
        // rows above, the folder decides whether it is added.
        QTest::newRow("AAX from the service")
            << "VSTAAX-1" << false << QStringList{"2MACVST", "2MACVSTX", "2MACAAX"};
    }
    void manifestCompletion() {
        QFETCH(QString, key);
        QFETCH(bool, aaxHost);
        QFETCH(QStringList, ids);
        // Created before open(), because the opened window must already know whether the host is
        // there.
        if (aaxHost)
            makeDirs(rig->aaxSystemFolder());
        open();
        QCOMPARE(window->services.folders.aaxHostPresent, aaxHost);
        connectAs(key);
        QCOMPARE(entryIds(), ids);
        QCOMPARE(titles().size(), ids.size());
    }

    void installedVersions() {
        // One case per line: 2MACVST has the offered version, 0SD differs in case, 00AS has an
        // empty version and counts as not installed, and OLD matches no package and gets no row.
        rig->writeHomeFile("Music/Korvane3/Installer/installed.dat",
                           "[Packages]\n2MACVST=3.1\n0SD=1.0B\n00AS=\nOLD=1\n");
        open();
        connectAs("VERS-1");

        // Description order: 2MACVST equal, 2MACVSTX new, 00DOCS new, 00AS empty, 0SD other case.
        QCOMPARE(entryIds(), (QStringList{"2MACVST", "2MACVSTX", "00DOCS", "00AS", "0SD"}));
        struct Row {
            const char* choice;
            int iState;
            int dState;
            bool installed;
            QRgb colour;
        };
        // The word shown and the stored choice differ: UP-TO-DATE is stored as skip, and UPDATE as
        // install, just like INSTALL.
        const Row rows[] = {{"UP-TO-DATE", kChoiceSkip, kSkipped, true, 0xFF767676},
                            {"INSTALL", kChoiceInstall, kPending, false, 0xFF000000},
                            {"INSTALL", kChoiceInstall, kPending, false, 0xFF000000},
                            {"INSTALL", kChoiceInstall, kPending, false, 0xFF000000},
                            {"UPDATE", kChoiceInstall, kPending, false, 0xFF000000}};
        for (int i = 0; i < 5; ++i) {
            QComboBox* choice = app::findChoiceList(window->sboxContent, i);
            QCOMPARE(choice->currentText(), QString::fromLatin1(rows[i].choice));
            QCOMPARE(int(choiceOf(table()[i])), rows[i].iState);
            QCOMPARE(int(table()[i].dState), rows[i].dState);
            QCOMPARE(bool(table()[i].Installed), rows[i].installed);
            QCOMPARE(app::titleColour(app::findTitleLabel(window->sboxContent, i)), rows[i].colour);
        }
        // Four rows are stored as install, but the summary splits them by their word: three new
        // ones and one update.
        QCOMPARE(window->lStatus->text(), "New files are available! (INSTALLS: 3) (UPDATES: 1)" + kClick);

        // Re-install the up-to-date package.
        app::findChoiceList(window->sboxContent, 0)->setCurrentIndex(kChoiceInstall);
        // Setting the index stands for the user's pick. Its change signal must write the choice
        // into the table and turn the grey title black.
        QCOMPARE(int(choiceOf(table()[0])), int(kChoiceInstall));
        QCOMPARE(app::titleColour(app::findTitleLabel(window->sboxContent, 0)), QRgb(0xFF000000));
    }

    void noMatchingDescriptions() {
        open();
        connectAs("NONE-1");
        QVERIFY(entryIds().isEmpty());
        QCOMPARE(rowControls(), 0);
        // The catalogue was answered and merely matched nothing, so this counts as success: Start
        // Install is enabled and Connect is not, the reverse of a failed fetch.
        QCOMPARE(window->lStatus->text(), QStringLiteral("Your installation is up-to-date."));
        QVERIFY(window->bInstall->isEnabled());
        QVERIFY(!window->bConnect->isEnabled());
        QVERIFY(!window->bSkipAll->isHidden());
        verifyCleanExit();
    }

    void unansweredDescriptionsGiveTheWindowBack() {
        // Shortens the wait for a silent service to one second, which the time limits and the
        // expected reason below rely on.
        HttpClient::setStallTimeForTests(1s);
        open();
        const auto start = std::chrono::steady_clock::now();
        {
            // This thread is blocked inside the connect, so the watchdog stops the service from
            // its own thread, which ends the pending request. The block around it disarms it as
            // soon as the connect returns.
            Watchdog watchdog(20s, [this] { rig->stopService(); });
            connectAs("SILENT-1");
        }
        const auto took = std::chrono::steady_clock::now() - start;
        // At least the one-second stall time, so the wait really took place; under 6 s, so the
        // watchdog at 20 s cannot be what ended it.
        QVERIFY2(took >= 1s && took < 6s,
                 qPrintable(QStringLiteral("the connect took %1 ms")
                                .arg(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
        // Logged in, but nothing was checked: no "up-to-date".
        verifyFailedCatalogue(QStringLiteral("Logged in as Sam (s@x)"),
                              QStringLiteral("No data received for 1 second"));
    }

    // The descriptions request fails after a completed connect had built rows
    // and enabled Start Install.
    void failingDescriptionsOfferNothing_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("customer");
        QTest::addColumn<QString>("reason"); // empty: the client's own words, whatever they are
        QTest::newRow("500") << "FAIL500-1"
                             << "Logged in as Fay (f@x)"
                             << "HTTP/1.1 500 Internal Server Error";
        QTest::newRow("cut") << "CUT-1"
                             << "Logged in as Cy (c@x)" << QString();
    }
    void failingDescriptionsOfferNothing() {
        QFETCH(QString, key);
        QFETCH(QString, customer);
        QFETCH(QString, reason);
        open();
        connectAs("VST-1");
        QCOMPARE(entryIds().size(), 2);
        // Shows that there is something to take back: the failing connect below must remove these
        // rows and disable the button again.
        QVERIFY(window->bInstall->isEnabled());

        connectAs(key);
        verifyFailedCatalogue(customer, reason);

        // Another try is a connect like any other.
        connectAs("VST-1");
        QCOMPARE(entryIds().size(), 2);
        QVERIFY(window->bInstall->isEnabled());
        QVERIFY(!window->bConnect->isEnabled());
    }

    void moreMatchesThanTheTableHolds() {
        open(true);
        connectAs("MANY-1");
        // 206 packages are listed and 201 fit, which leaves the 5 named in the status line. The
        // last row has index 200, hence "Pack 200" at 20 * 200 + 10 = 4010.
        QCOMPARE(entryIds().size(), kTableSize);
        QCOMPARE(rowControls(), kTableSize * 4);
        QLabel* last = app::findTitleLabel(window->sboxContent, kTableSize - 1);
        QVERIFY(last);
        QCOMPARE(last->y(), 4010);
        QCOMPARE(last->text(), QStringLiteral("Pack 200 (1) 12 MB"));
        QCOMPARE(app::findTitleLabel(window->sboxContent, kTableSize), nullptr);
        QCOMPARE(window->lStatus->text(), "New files are available! (INSTALLS: 201)" + kClick +
                                              " 5 packages could not be listed (the list holds 201).");
        // The list's content reaches down to the last row.
        QVERIFY(window->sboxContent->height() >= 4010 + 18);
    }

    void secondConnectAfterARun() {
        open(true);
        connectAs("MANY-1");
        QScrollBar* bar = window->sbox->verticalScrollBar();
        // The scroll range is updated when the event loop runs, not within the connect, so the
        // test waits for it.
        QTRY_VERIFY(bar->maximum() > 0);
        // What an install run that the user cancelled leaves behind.
        table()[0].dState = kCompleted;
        table()[1].dState = kFailed;
        window->dlThread->dldCancel = true;
        // Scrolled to the end, so that the return to 0 after the next connect is a real change.
        bar->setValue(bar->maximum());
        QVERIFY(bar->value() > 0);

        connectAs("VST-1");

        QCOMPARE(bar->value(), 0);
        QCOMPARE(entryIds(), (QStringList{"2MACVST", "2MACVSTX"}));
        // These two entries were completed and failed a moment ago; a state carried over would
        // make the new rows look finished.
        QCOMPARE(int(table()[0].dState), int(kPending));
        QCOMPARE(int(table()[1].dState), int(kPending));
        QVERIFY(!table()[2].InUse);
        QCOMPARE(rowControls(), 2 * 4);
        QCOMPARE(titles(), (QStringList{"Korvane VST (3.1) 12 MB", "Korvane VST Extra (3.1) 12 MB"}));
        QVERIFY(!window->dlThread->dldCancel);
        // Two rows need far less than 200 pixels, while the 201 rows before needed over 4000; a
        // larger value would mean the old height was kept.
        QVERIFY(window->sboxContent->minimumHeight() < 200);
    }

    // Rows removed by a connect that ends early leave no scroll range behind.
    void failedConnectAfterRowsLeavesNothingToScroll_data() {
        QTest::addColumn<bool>("localFailure");
        QTest::newRow("refused key") << false;
        QTest::newRow("product list not writable") << true;
    }
    void failedConnectAfterRowsLeavesNothingToScroll() {
        QFETCH(bool, localFailure);
        open(true);
        connectAs("FORTY-1");
        QCOMPARE(rowControls(), 40 * 4);
        QScrollBar* bar = window->sbox->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);

        if (localFailure) {
            // The first connect has left a file at this path, which has to go before a folder can
            // take its place.
            removeTree(productListPath());
            makeDirs(productListPath() + "/in-the-way");
            connectAs("FORTY-1");
            QCOMPARE(rig->boxes.shown().size(), std::size_t(1));
        } else {
            connectAs("WRONG-KEY");
            QVERIFY(!window->lCustomer->text().startsWith("Logged in"));
        }
        QCOMPARE(rowControls(), 0);
        QTRY_COMPARE(bar->maximum(), 0);
    }

    void failedProductListKeepsTheEarlierCopy() {
        // Replaces the entry that init() made under the same name, so the service answers 404
        // instead of sending a list.
        rig->publicFile("products.dat", "", 404);
        // The literal is split after the byte order mark, because a hexadecimal escape takes in
        // each hex digit that follows, and the "ea" of "earlier" would become part of it.
        rig->writeHomeFile("Music/Korvane3/product.dat", "\xEF\xBB\xBF"
                                                         "earlier list\n");
        open();
        connectAs("VST-1");
        // The flow keeps the earlier copy; the window says nothing of it and lists the rows.
        QCOMPARE(titles().size(), 2);
        QVERIFY(rig->boxes.shown().empty());
    }

    void unwritableProductListIsReportedAndTheWindowStaysUsable() {
        open();
        // A folder at the file's path blocks the write even for root, whom permission bits would
        // not stop.
        makeDirs(productListPath() + "/in-the-way");
        connectAs("VST-1");

        QCOMPARE(rig->boxes.shown().size(), std::size_t(1));
        QCOMPARE(rig->boxes.shown()[0].kind, app::BoxKind::Warning);
        QVERIFY(rig->boxes.shown()[0].text.contains(QString::fromStdString(productListPath())));
        verifyCleanExit();
        QVERIFY(window->bConnect->isEnabled());
        QVERIFY(!window->bInstall->isEnabled());

        // With the obstacle gone, the same window must connect normally, without being opened
        // again.
        removeTree(productListPath());
        connectAs("VST-1");
        QCOMPARE(entryIds().size(), 2);
        QVERIFY(!window->bConnect->isEnabled());
    }
};

KM_WINDOW_TEST(ConnectTest)
#include "connect_test.moc"
