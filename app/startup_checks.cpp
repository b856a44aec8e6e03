// The show-time checks (FormShow): service status, newer manager, first-run
// notice, footer, refresh timer.
#include "app/main_window.h"

#include "app/caught_error.h"
#include "app/message_box.h"
#include "local/activity_log.h"
#include "local/escaped_text.h"
#include "local/settings.h"
#include "local/version_numbers.h"
#include "session/service_thread_fetcher.h"
#include "session/version_check.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace km::app {

void TformD::FormShow() {
    try {
        DLLog("Creating GUI.");
        Label3->setText(QString::fromStdString(std::string("Version ") + settings::kProgramVersion + " " +
                                               settings::makerName() + " [" + settings::makerWeb() + "]"));

        if (!isServiceAvailable(ServerStatus.toStdString())) {
            bConnect->setEnabled(false);
            showMessageBox(this, BoxKind::Warning, ServerStatus);
            close();
            return;
        }

        DLLog("GINFO: Version.");
        const std::string offered = CurVersion.toStdString();
        // A failed fetch or a text that is no version says nothing of a newer manager.
        if (!readVersionNumbers(offered)) {
            DLLog("No manager version from the service [" + escapedExcerpt(offered) + "]");
        } else if (isServerVersionNewer(settings::kProgramVersion, offered)) {
            bConnect->setEnabled(false);
            BoxAnswer answer = showMessageBox(this, BoxKind::Warning, QString::fromLatin1(kNewVersionMessage),
                                              BoxButtons::OkCancel);
            if (answer == BoxAnswer::Ok)
                RunShell(QString::fromStdString(settings::newVersionPage()));
            close();
            return;
        }

        DLLog("GINFO: N-INSTALL.");
        ServiceThreadFetcher fetcher(*dlThread);
        if (auto notice = fetchStartNotice(fetcher, services.endpoints, services.folders.firstRun))
            showMessageBox(this, BoxKind::Information, QString::fromStdString(*notice));

        DLLog("GUI Init Completed.");
        Timer1->start();
    } catch (...) {
        // The window stays open with the timer off; the log says why.
        logErrorLine(caughtErrorLine("Creating GUI"));
    }
}

} // namespace km::app
