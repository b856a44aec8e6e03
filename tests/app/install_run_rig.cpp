/*
 * Opens a real window on a temporary home and brings it to a standstill, so that a test can drive
 * it by hand. open() has to come first, because thread() and addRows() dereference the window it
 * creates. addRows() then fills the thread's Downloads table and builds the package rows under the
 * same indexes.
 */
#include "tests/app/install_run_rig.h"

#include "app/package_rows.h"
#include "local/file_io.h"
#include "transfer/service_thread.h"

#include <QComboBox>
#include <QTest>
#include <QTimer>

namespace km::test {

InstallRunRig::InstallRunRig() : privileged(std::make_shared<platform::PrivilegedRunnerDouble>()) {}

InstallRunRig::~InstallRunRig() = default;

app::TformD& InstallRunRig::open(bool firstRun) {
    if (!firstRun)
        rig.makeDataFolder();
    app::WindowServices services = rig.services();
    services.folders.applications = applications();
    services.folders.aaxSystem = aaxSystem();
    services.privileged = privileged;
    window = std::make_unique<app::TformD>(services);
    if (window->startupAborted())
        throw std::runtime_error("the start-up ended the program");
    window->show();
    if (!QTest::qWaitFor([&] { return window->showChecksDone(); }, 20000))
        throw std::runtime_error("the show-time checks did not finish");
    window->Timer1->stop();
    // The flag is only a request; the wait is what keeps the thread from running on while a test
    // writes its fields.
    thread().ServiceStop = true;
    if (!thread().waitForEnd(std::chrono::seconds(5)))
        throw std::runtime_error("the service thread did not stop");
    return *window;
}

TqdDLThread& InstallRunRig::thread() {
    return *window->dlThread;
}

void InstallRunRig::addRows(const std::vector<int>& catalogueStates) {
    app::TformD& w = *window;
    for (std::size_t i = 0; i < catalogueStates.size(); ++i) {
        // The entry is filled before its row exists, because building the row makes the first
        // selection and so calls cbChange at once.
        TqdDownload& entry = thread().Downloads[i];
        entry.InUse = true;
        entry.dName = "PKG" + std::to_string(i);
        entry.Version = "1.0";
        entry.ProductName = "Package " + std::to_string(i);
        entry.iState = catalogueStates[i];
        entry.Installed = catalogueStates[i] == kThisVersionInstalled;
        app::createPackageRow(w.sboxContent, static_cast<int>(i), catalogueStates[i],
                              QString::fromStdString(entry.ProductName + " (1.0) 1 MB"),
                              [&w](QComboBox* choice) { w.cbChange(choice); });
    }
    // Rows start at 10 + 20 * index, so three rows give rowY(3) = 70, the place just below the
    // last one, plus one pitch.
    w.sboxContent->setMinimumHeight(app::rowY(static_cast<int>(catalogueStates.size())) + app::kRowPitch);
    QCoreApplication::processEvents();
}

} // namespace km::test
