// The show-time checks (FormShow): service status, newer manager, first-run
// notice, footer, refresh timer.
#include "app/main_window.h"

#include "app/message_box.h"
#include "app/version_check.h"
#include "local/activity_log.h"
#include "local/settings.h"
#include "local/text_codec.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace km::app {

void TformD::FormShow() {
    try {
        DLLog("Creating GUI.");
        Label3->setText(QString::fromStdString(std::string("Version ") + settings::kProgramVersion + " " +
                                               settings::makerName() + " [" + settings::makerWeb() + "]"));

        if (ServerStatus != QLatin1String("OK")) {
            bConnect->setEnabled(false);
            showMessageBox(this, BoxKind::Warning, ServerStatus);
            close();
            return;
        }

        DLLog("GINFO: Version.");
        if (isServerVersionNewer(QString::fromLatin1(settings::kProgramVersion), CurVersion)) {
            bConnect->setEnabled(false);
            BoxAnswer answer = showMessageBox(
                this, BoxKind::Warning,
                QStringLiteral(
                    "A new version of KorvaneManager is available. Click OK to download the new version."),
                BoxButtons::OkCancel);
            if (answer == BoxAnswer::Ok)
                RunShell(QString::fromStdString(settings::newVersionPage()));
            close();
            return;
        }

        DLLog("GINFO: N-INSTALL.");
        if (services.folders.firstRun) {
            showMessageBox(this, BoxKind::Information,
                           QString::fromStdString(fetchPublicText("install.txt")));
        } else {
            // Fetched on every later start; the lines have no use here yet.
            [[maybe_unused]] auto lines = splitLines(fetchPublicText("messages.txt"));
        }

        DLLog("GUI Init Completed.");
        Timer1->start();
    } catch (...) {
        // The window stays open with the timer off.
    }
}

} // namespace km::app
