// One window under test: a temporary home, the reference download service
// with its public files, test doubles for the platform services, and scripted
// message boxes.
#pragma once

#include "app/main_window.h"
#include "app/message_box.h"
#include "platform/url_opener.h"
#include "testkit/memory_credential_store.h"
#include "testkit/privileged_runner_double.h"
#include "testkit/reference_service.h"

#include <QStringList>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace km::test {

class WindowRig {
public:
    WindowRig();
    ~WindowRig();

    std::string home() const { return tmp_.sub("home"); }
    std::string documents() const { return home() + "/Documents"; }
    std::string dataFolder() const { return home() + "/Music/Korvane3"; }
    std::string previousFolder() const { return documents() + "/Korvane3"; }
    std::string recordPath() const { return dataFolder() + "/Installer/installed.dat"; }

    // A public file of the service, served with `status`; set before the first open().
    void publicFile(const std::string& name, const std::string& contents, int status = 200);
    // Customers and packages of the service's catalogue; set before the first open().
    void customer(TestCustomer c) { customers_.push_back(std::move(c)); }
    void package(TestPackage p) { packages_.push_back(std::move(p)); }
    // The system's AAX folder of this rig (missing until created).
    std::string aaxSystemFolder() const { return tmp_.sub("aax-system"); }
    // An earlier run's data folder, so the start is not a first run.
    void makeDataFolder();
    // Writes `bytes` to home-relative `relative`, creating folders.
    void writeHomeFile(const std::string& relative, const std::string& bytes);

    app::WindowServices services();
    // Builds the window (running the start-up) and, unless the start-up ended
    // the program or `show` is false, shows it and waits for the show-time checks.
    std::unique_ptr<app::TformD> open(bool show = true);

    // The service's request log: one line per request, in order.
    std::string serviceLog() const { return service_ ? service_->log() : std::string(); }
    std::string serviceBaseUrl() const { return service_ ? service_->baseUrl() : std::string(); }
    // Stops the service now; any thread may call it while a window waits.
    void stopService() {
        if (service_)
            service_->stop();
    }

    // The lines of the activity log of the last run.
    QStringList logLines() const;

    std::shared_ptr<platform::CredentialStore> credentials;
    std::shared_ptr<platform::MemoryCredentialStore> memoryStore;
    std::shared_ptr<platform::RecordingUrlOpener> opener;
    app::ScriptedMessageBoxes boxes;

private:
    void startService();

    TempDir tmp_;
    std::map<std::string, std::pair<std::string, int>> publicFiles_;
    std::vector<TestCustomer> customers_;
    std::vector<TestPackage> packages_;
    std::unique_ptr<ReferenceService> service_;
};

} // namespace km::test
