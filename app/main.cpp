// Korvane Manager: the one window and its event loop.
#include "app/main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    km::app::TformD formD(km::app::WindowServices::forThisSystem());
    if (formD.startupAborted())
        return 1;
    formD.show();
    return application.exec();
}
