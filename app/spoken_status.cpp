#include "app/spoken_status.h"

#include "app/main_window.h"
#include "app/package_rows.h"
#include "app/status_announcer.h"
#include "transfer/service_thread.h"

#include <QLabel>

#include <algorithm>

namespace km::app {

namespace {

// The last line of the run's error text: the reason of the package that failed last.
QString lastErrorLine(const std::string& errors) {
    QString text = QString::fromStdString(errors).trimmed();
    const qsizetype lineStart = text.lastIndexOf(QLatin1Char('\n'));
    return lineStart < 0 ? text : text.mid(lineStart + 1).trimmed();
}

} // namespace

SpokenStatus::SpokenStatus(TformD& form, StatusAnnouncer& announcer)
    : form_(form), announcer_(announcer), customerHeard_(form.lCustomer->text()),
      statusHeard_(form.lStatus->text()) {}

void SpokenStatus::say(const QString& message) {
    announcer_.announce(message);
}

void SpokenStatus::afterTick(const TqdDLThread& thread, bool runEnded) {
    const int command = thread.dldCommand.load();
    const bool inRun = command == kCommandInstallRun || command == kCommandRunFinished;
    if (inRun && !inRun_) {
        rows_ = {};
        errorsHeard_ = 0;
    }
    if (inRun || runEnded)
        rowsChanged(thread);
    if (runEnded) {
        int completed = 0;
        int failed = 0;
        for (const auto& entry : thread.Downloads) {
            completed += entry.InUse && entry.dState == kCompleted;
            failed += entry.InUse && entry.dState == kFailed;
        }
        say(QStringLiteral("Installation finished: %1 completed, %2 failed").arg(completed).arg(failed));
    }
    inRun_ = inRun;
    linesChanged(inRun);
}

void SpokenStatus::rowsChanged(const TqdDLThread& thread) {
    const std::string errors = thread.Errors.get();
    for (QObject* child : form_.sboxContent->children()) {
        auto* status = qobject_cast<QLabel*>(child);
        if (status == nullptr || controlTagString(status) == QLatin1String(kTitleTagString))
            continue;
        const int index = controlTag(status);
        if (index < 0 || index >= kTableSize)
            continue;
        const QLabel* title = findTitleLabel(form_.sboxContent, index);
        const QString titleText = title ? title->text() : QString();
        // Flat review reads the row's status with its package.
        const QString name = titleText + QStringLiteral(": ") + status->text();
        if (status->accessibleName() != name)
            status->setAccessibleName(name);

        const auto& entry = thread.Downloads[static_cast<std::size_t>(index)];
        QString package = QString::fromStdString(entry.ProductName);
        if (package.isEmpty())
            package = titleText;
        RowHeard& heard = rows_[static_cast<std::size_t>(index)];
        const int state = entry.dState.load();
        if (state == kDownloading) {
            const int quarter = std::clamp(static_cast<int>(thread.dldCompletion.load()) / kProgressStep, 0,
                                           100 / kProgressStep);
            if (heard.state != kDownloading)
                say(package + QStringLiteral(": downloading"));
            else if (quarter > heard.quarter && quarter < 100 / kProgressStep)
                say(package + QStringLiteral(": %1%").arg(quarter * kProgressStep));
            heard.quarter = std::max(heard.quarter, quarter);
        } else if (state != heard.state) {
            if (state == kInstalling)
                say(package + QStringLiteral(": installing"));
            else if (state == kCompleted)
                say(package + QStringLiteral(": completed"));
            else if (state == kFailed) {
                const QString reason = errors.size() > errorsHeard_ ? lastErrorLine(errors) : QString();
                say(package + QStringLiteral(": failed") +
                    (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
            }
            if (state == kPending)
                heard.quarter = 0;
        }
        heard.state = state;
    }
    errorsHeard_ = errors.size();
}

void SpokenStatus::linesChanged(bool inRun) {
    const QString customer = form_.lCustomer->text();
    if (customer != customerHeard_) {
        customerHeard_ = customer;
        say(customer);
    }
    // During a run the status line shows the download's figures and the
    // thread's steps at every tick; the rows' progress above speaks for it.
    const QString status = form_.lStatus->text();
    if (status != statusHeard_) {
        statusHeard_ = status;
        if (!inRun && !quietStatus_)
            say(status);
    }
}

} // namespace km::app
