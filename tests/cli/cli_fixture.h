// One command-line user under test: a temporary home, the reference download
// service with a small catalogue, and runs of the command line against both.
#pragma once

#include "testkit/noise.h"
#include "testkit/reference_service.h"
#include "testkit/wait_for.h"
#include "tests/cli/cli_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace km::test {

inline constexpr const char* kCustomerKey = "CLI-7731-KORV-SECRET";
// The environment of a run that gives the key.
inline const std::map<std::string, std::string> kWithKey{{"KM_CUSTOMER_KEY", kCustomerKey}};

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

class CliUser {
public:
    std::string home() const { return tmp_.sub("home"); }
    std::string installer() const { return home() + "/Music/Korvane3/Installer"; }
    std::string recordPath() const { return installer() + "/installed.dat"; }
    std::string logPath() const { return installer() + "/log.txt"; }
    std::string stagingFolder() const { return home() + "/Library/Application Support/KorvaneInstall"; }
    std::string keyStorePath() const { return home() + "/key-store"; }
    // Where /Applications and the system's AAX folder are for these runs.
    std::string systemFolder() const { return tmp_.sub("system"); }
    std::string componentsFile() const {
        return home() + "/Library/Audio/Plug-Ins/Components/Korvane.component/Contents/MacOS/Korvane";
    }
    std::string vstFile() const {
        return home() + "/Library/Audio/Plug-Ins/VST/Korvane.vst/Contents/MacOS/Korvane";
    }

    // The four packages the customer gets; `faults` per identifier.
    void useCatalogue(const std::map<std::string, std::string>& faults = {},
                      std::string vstVersion = "1.0.0");
    // The packages the service serves (the four unless the test gave its own).
    const std::vector<TestPackage>& packages() {
        if (packages_.empty())
            useCatalogue();
        return packages_;
    }
    // Packages of the test's own in place of the four.
    void usePackages(std::vector<TestPackage> packages) { packages_ = std::move(packages); }
    // The catalogue of a later day: the next run starts the service anew with `packages`.
    void servePackagesAnew(std::vector<TestPackage> packages) {
        service_.reset();
        packages_ = std::move(packages);
    }
    // The customer's manifest, when it is not every package's identifier.
    void useManifest(std::vector<std::string> ids) { manifest_ = std::move(ids); }
    // Runs go to this address and no service is started (e.g. a port that
    // would notice any request).
    void useServerBase(std::string url) { serverBase_ = std::move(url); }
    // Stops the service; its log stays readable and later runs find nothing listening.
    void stopService() {
        if (service_)
            service_->stop();
    }
    void publicFile(const std::string& name, const std::string& contents, int status = 200) {
        publicFiles_[name] = {contents, status};
    }
    // The customer's login reply, served verbatim (e.g. one that echoes the key).
    void loginReply(const std::string& reply) { loginReply_ = reply; }
    // The customer's COM=`com` request is never answered, or fails with
    // `faults` ("get=500", "cut=10").
    void silentRequest(int com) { silent_.insert(com); }
    void failingRequest(int com, const std::string& faults) { requestFaults_[com] = faults; }
    // The customer's COM=`com` reply, served verbatim.
    void customerReply(int com, const std::string& reply) { replies_[com] = reply; }
    // The record an earlier run left: identifier -> version.
    void writeRecord(const std::vector<std::pair<std::string, std::string>>& installed);

    // Starts the service on the first run. `terminalInput`: standard input
    // is the terminal too (with `terminal`), for answers typed at a prompt.
    std::unique_ptr<CliProcess> start(const std::vector<std::string>& args,
                                      std::map<std::string, std::string> environment = {},
                                      bool terminal = false, const std::string& program = {},
                                      bool terminalInput = false);
    // Runs to the end (at most a minute).
    CliResult run(const std::vector<std::string>& args, std::map<std::string, std::string> environment = {});

    std::string serviceLog() const { return service_ ? service_->log() : std::string(); }

private:
    TempDir tmp_;
    std::vector<TestPackage> packages_;
    std::map<std::string, std::pair<std::string, int>> publicFiles_;
    std::optional<std::string> loginReply_;
    std::set<int> silent_;
    std::map<int, std::string> requestFaults_;
    std::map<int, std::string> replies_;
    std::unique_ptr<ReferenceService> service_;
    std::optional<std::string> serverBase_;
    std::optional<std::vector<std::string>> manifest_;
};

class CliFixture : public ::testing::Test, public CliUser {};

} // namespace km::test
