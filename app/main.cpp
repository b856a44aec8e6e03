// Korvane Manager: the one window and its event loop.
#include "app/command_line.h"
#include "app/main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (auto exitCode = km::app::answerCommandLine(argc, argv))
        return *exitCode;
    QApplication application(argc, argv);
    // Ties the window to the launcher entry installed with the package.
    QGuiApplication::setDesktopFileName("korvane-manager");
    km::app::TformD formD(km::app::WindowServices::forThisSystem());
    if (formD.startupAborted())
        return 1;
    formD.show();
    return application.exec();
}
