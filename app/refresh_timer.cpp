// The refresh timer: copies the service thread's state into the package rows
// and the status line every 200 ms, and restores the window once a run ends.
#include "app/main_window.h"

#include "app/caught_error.h"
#include "app/list_scrolling.h"
#include "app/message_box.h"
#include "app/package_rows.h"
#include "app/spoken_status.h"
#include "transfer/refresh_rules.h"
#include "transfer/run_control.h"
#include "transfer/service_thread.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVariant>

namespace km::app {

namespace {

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

void setTextIfDiffers(QLabel* label, const QString& value) {
    if (label->text() != value)
        label->setText(value);
}

void refreshStatusLabel(QScrollArea& list, QLabel* label, int dState) {
    LabelLook look{label->text().toStdString(), titleColour(label), !label->isHidden()};
    LabelChange change = statusLabelChange(dState, look);
    if (change.text) {
        label->setText(text(*change.text));
        // Fitted to its text like at creation, so "Installing..." is not cut.
        label->adjustSize();
    }
    if (change.colour)
        setTitleColour(label, *change.colour);
    if (change.scroll)
        ScrollToPos(list, label->y());
    if (change.visible)
        label->setVisible(*change.visible);
}

void refreshTitleLabel(QLabel* label, int dState) {
    if (auto colour = titleColourChange(dState, titleColour(label)))
        setTitleColour(label, *colour);
}

void refreshProgressBar(QProgressBar* bar, int dState, float completion) {
    BarChange change = progressBarChange(dState, completion, bar->value(), !bar->isHidden());
    if (change.value)
        bar->setValue(*change.value);
    if (change.visible)
        bar->setVisible(*change.visible);
}

} // namespace

void TformD::Timer1Timer() {
    try {
        if (!dlThread)
            return;
        TqdDLThread& thread = *dlThread;
        setTextIfDiffers(Label2, text(thread.LastAction.get()));

        const int command = thread.dldCommand.load();
        std::optional<std::string> runEnd = takeRunEnd(thread);
        if (runEnd) {
            // End of the run, noticed once: the word is back at idle, so a tick
            // inside the errors box below does not come here again.
            lCustomer->setText(QStringLiteral("Logged out"));
            bConnect->setEnabled(true);
            bUninstall->setEnabled(true);
            bCancel->setEnabled(false);
            bInstall->setEnabled(false);
            bSkipAll->hide();
            bReinstallAll->hide();
            // The packages' notices (files of the user's kept aside, entries not
            // placed) come after the errors, or alone after a run without any.
            const std::string message =
                runEndMessage(*runEnd, thread.Notices.all(), services.folders.logPath());
            if (!message.empty())
                showMessageBox(nullptr, BoxKind::Information, text(message));
        }

        if (command == kCommandInstallRun || command == kCommandRunFinished) {
            // The rows, in the order they were created.
            const QObjectList controls = sboxContent->children();
            for (QObject* child : controls) {
                auto* control = qobject_cast<QWidget*>(child);
                if (control == nullptr)
                    continue;
                setTextIfDiffers(Label2, control->objectName());
                const QVariant tag = control->property(kTagProperty);
                if (!tag.isValid() || tag.toInt() == -1)
                    continue;
                const int index = tag.toInt();
                if (index < 0 || index >= kTableSize)
                    continue;
                const int dState = thread.Downloads[static_cast<std::size_t>(index)].dState.load();
                if (auto* label = qobject_cast<QLabel*>(control)) {
                    if (controlTagString(label) == QLatin1String(kTitleTagString))
                        refreshTitleLabel(label, dState);
                    else
                        refreshStatusLabel(*sbox, label, dState);
                } else if (auto* bar = qobject_cast<QProgressBar*>(control)) {
                    refreshProgressBar(bar, dState, thread.dldCompletion.load());
                }
            }
        }

        setTextIfDiffers(lStatus, text(statusLineText(thread.dldActive.load(), thread.dldMax.load(),
                                                      thread.dldCompletion.load(), thread.dldSpeed.load(),
                                                      thread.LastAction.get())));
        Speech->afterTick(thread, runEnd.has_value());
        lastTickError_.clear();
    } catch (...) {
        // A tick that fails leaves the window as it is; the next one starts
        // afresh. An error that repeats tick after tick is logged once.
        std::string line = caughtErrorLine("Refreshing the window");
        if (line != lastTickError_)
            logErrorLine(line);
        lastTickError_ = std::move(line);
    }
}

} // namespace km::app
