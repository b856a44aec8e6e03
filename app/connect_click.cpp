// bConnectClick: the customer key becomes a catalogue, a filled download table
// and one package row per offered package. Runs on the window's thread from
// start to end; the status line is repainted at each step without handling
// any other event.
#include "app/connect_click.h"

#include "app/list_scrolling.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/package_rows.h"
#include "app/spoken_status.h"
#include "local/ini_file.h"
#include "session/customer_connect.h"
#include "session/service_thread_fetcher.h"
#include "transfer/service_thread.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <exception>

namespace km::app {

namespace {

using Clock = std::chrono::steady_clock;

ConnectTimings& timings() {
    static ConnectTimings t;
    return t;
}

void showNow(QLabel* label, const std::string& text) {
    label->setText(QString::fromStdString(text));
    // Painted at once: the connect hands no events to the loop until it ends.
    label->repaint();
}

class WindowConnectView final : public ConnectView {
public:
    explicit WindowConnectView(TformD& form) : form_(form) {}

    void showStatus(const std::string& text) override { showNow(form_.lStatus, text); }
    void showCustomer(const std::string& text) override { showNow(form_.lCustomer, text); }

    void suspendRows() override { form_.sboxContent->setUpdatesEnabled(false); }

    void resumeRows() override {
        // The content grows to hold the last row; the list lays it out once.
        int bottom = 0;
        for (const QObject* child : form_.sboxContent->children()) {
            if (const auto* w = qobject_cast<const QWidget*>(child))
                bottom = std::max(bottom, w->geometry().bottom() + 1);
        }
        form_.sboxContent->setMinimumHeight(bottom > 0 ? bottom + kRowTop : 0);
        form_.sboxContent->setUpdatesEnabled(true);
    }

    void createRow(int index, int catalogueState, const std::string& title) override {
        TformD* form = &form_;
        createPackageRow(form_.sboxContent, index, catalogueState, QString::fromStdString(title),
                         [form](QComboBox* sender) { form->cbChange(sender); });
    }

private:
    TformD& form_;
};

} // namespace

const ConnectTimings& lastConnectTimings() {
    return timings();
}

void TformD::cbChange(QComboBox* sender) {
    applyChoice(sboxContent, dlThread->Downloads, sender);
    // A closed list's new choice reaches no screen reader on its own.
    if (sender->hasFocus())
        Speech->say(sender->accessibleName() + QStringLiteral(": ") + sender->currentText());
}

void TformD::bConnectClick() {
    if (Connecting)
        return;
    if (ekey->text().isEmpty()) {
        showMessageBox(this, BoxKind::Information, QString::fromLatin1(kNoKeyMessage), BoxButtons::Ok);
        return;
    }
    const auto clickTime = Clock::now();
    timings() = {};

    // Counts the fetches and their waits; the figures are kept however the connect ends.
    ServiceThreadFetcher fetcher(*dlThread);
    auto CleanExit = [this, &fetcher] {
        timings().fetchWait = fetcher.waited();
        timings().fetches = fetcher.fetches();
        Connecting = false;
        bExit->setEnabled(true);
        ChangeCursor(0);
    };

    Connecting = true;
    ChangeCursor(1);
    bExit->setEnabled(false);

    WindowConnectView view(*this);
    try {
        const ConnectResult result =
            connectCustomer({{catalogue, services.folders, fetcher, view, dlThread->Downloads, ilog},
                             dlThread->dldCancel,
                             services.credentials,
                             [this] {
                                 scrollListToTop(*sbox);
                                 destroyPackageRows(sboxContent);
                             }},
                            ekey->text().toStdString());
        if (result.loggedIn) {
            UserName = QString::fromStdString(result.userName);
        }
        if (result.completed()) {
            bConnect->setEnabled(false);
            bInstall->setEnabled(true);
            bSkipAll->show();
            bReinstallAll->show();
            // The refresh timer keeps showing it in the status line.
            dlThread->LastAction.set(result.summary);
        } else if (result.loggedIn) {
            // Nothing was checked, so nothing is offered: Connect stays for another try.
            bConnect->setEnabled(true);
            bInstall->setEnabled(false);
            bSkipAll->hide();
            bReinstallAll->hide();
            dlThread->LastAction.set(result.failure);
        }
        timings().total = Clock::now() - clickTime;
        CleanExit();
    } catch (const std::exception& e) {
        CleanExit();
        showMessageBox(this, BoxKind::Warning,
                       QStringLiteral("The connect could not be completed.\n") + QString::fromUtf8(e.what()),
                       BoxButtons::Ok);
    }
}

} // namespace km::app
