/*
 * Turns what a test declares, such as public files, customers and packages, into a running service
 * and a window wired to it. The declarations stay in the rig until services() first needs the
 * service; startService() then writes the catalogue, and later windows of the same rig share that
 * service. Files put under home() before open() are what the window finds from an earlier run.
 */
#include "testkit/window_rig.h"

#include "local/file_io.h"

#include <QTest>

namespace km::test {

WindowRig::WindowRig()
    : memoryStore(std::make_shared<platform::MemoryCredentialStore>()),
      opener(std::make_shared<platform::RecordingUrlOpener>()) {
    credentials = memoryStore;
    makeDirs(home());
}

WindowRig::~WindowRig() = default;

void WindowRig::publicFile(const std::string& name, const std::string& contents, int status) {
    publicFiles_[name] = {contents, status};
}

void WindowRig::makeDataFolder() {
    makeDirs(dataFolder() + "/Installer");
}

void WindowRig::writeHomeFile(const std::string& relative, const std::string& bytes) {
    std::string path = home() + "/" + relative;
    // Cuts at the last slash: "Music/Korvane3/product.dat" creates home/Music/Korvane3, and a bare
    // name creates just the home folder.
    makeDirs(path.substr(0, path.rfind('/')));
    writeFileAtomic(path, bytes);
}

void WindowRig::startService() {
    CatalogueBuilder catalogue(tmp_.sub("catalogue"));
    for (const auto& [name, file] : publicFiles_)
        catalogue.publicFile(name, file.first, file.second);
    for (const TestCustomer& c : customers_)
        catalogue.customer(c);
    for (const TestPackage& p : packages_)
        catalogue.package(p);
    service_ = std::make_unique<ReferenceService>(catalogue.write());
}

app::WindowServices WindowRig::services() {
    if (!service_)
        startService();
    app::WindowServices s;
    s.folders = Folders::forHome(home(), documents());
    s.folders.aaxSystem = aaxSystemFolder();
    s.endpoints = Endpoints::fromSettings();
    s.endpoints.serverBase = service_->baseUrl();
    s.endpoints.publicFolder = service_->publicFolder();
    s.credentials = credentials;
    s.opener = opener;
    auto privileged = std::make_shared<platform::PrivilegedRunnerDouble>();
    privileged->refuse = true;
    s.privileged = privileged;
    s.keyLookupTimeout = std::chrono::milliseconds(1500);
    return s;
}

std::unique_ptr<app::TformD> WindowRig::open(bool show) {
    auto window = std::make_unique<app::TformD>(services());
    // A window whose start-up ended the program is returned unshown, so the caller has to check
    // startupAborted().
    if (show && !window->startupAborted()) {
        window->show();
        if (!QTest::qWaitFor([&] { return window->showChecksDone(); }, 20000))
            QTest::qFail("the show-time checks did not finish within 20 s", __FILE__, __LINE__);
    }
    return window;
}

QStringList WindowRig::logLines() const {
    std::string bytes;
    try {
        bytes = readWholeFile(dataFolder() + "/Installer/log.txt");
    } catch (const FileError&) {
        return {};
    }
    QStringList lines = QString::fromStdString(bytes).split(QLatin1Char('\n'));
    // Text that ends in a newline splits into a last empty piece ("a\n" gives "a" and ""); blank
    // lines inside the log stay.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace km::test
