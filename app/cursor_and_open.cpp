// ChangeCursor and RunShell, the two small routines other handlers call.
#include "app/main_window.h"

#include <QApplication>
#include <QCursor>

namespace km::app {

void TformD::ChangeCursor(int mode) {
    if (mode == 1) {
        if (QApplication::overrideCursor())
            QApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
        else
            QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else if (mode == 0) {
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }
}

void TformD::RunShell(const QString& target) {
    // The address is handed over as one argument; no shell reads it.
    if (services.opener)
        services.opener->open(target.toStdString());
}

} // namespace km::app
