// Drives a manager built for an HTTPS service (korvane-manager-https, server
// base https://127.0.0.1:KM_HTTPS_E2E_PORT/) against the reference service
// serving TLS: a connect and install that goes through, and a certificate
// for another host name that the manager refuses with the error in its
// window (the status box, after which it closes). The certificates come from scripts/https-e2e.sh, which adds
// their authority to the system's store as an administrator would and names their folder in
// KM_HTTPS_E2E_CERTS.

#include "manager_driver.h"

#include "local/settings.h"
#include "testkit/noise.h"
#include "testkit/reference_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

namespace km::test {
namespace {

using namespace std::chrono_literals;

constexpr int kPort = KM_HTTPS_E2E_PORT;
constexpr const char* kKey = "TLS-E2E-5521";

// An archive of less than 800 bytes is no archive: this keeps a text file above that.
std::string randomLetters(std::size_t size) {
    std::mt19937 generator(7);
    std::string letters(size, 'a');
    for (auto& c : letters)
        c = static_cast<char>('a' + generator() % 26);
    return letters;
}

struct Package {
    TestPackage service;
    std::string installedFile; // relative to the home folder
};

std::vector<Package> catalogue() {
    const std::string content = "Library/Application Support/Korvane3/";
    return {
        // Direct from the package base URL.
        {{"0SD",
          "Korvane Sounds",
          "1.0.0",
          "1 MB",
          {{"kv3.ini", "[Sound]\nKit=1\n;" + randomLetters(3000)}},
          std::nullopt,
          ""},
         content + "kv3.ini"},
        // Through the download script with the customer key, after a HEAD.
        {{"1KORVAU",
          "Korvane AU",
          "1.0.0",
          "1 MB",
          {{"Korvane.component/Contents/MacOS/Korvane", noise(300000, 2)}},
          std::nullopt,
          ""},
         "Library/Audio/Plug-Ins/Components/Korvane.component/Contents/MacOS/Korvane"},
        // From the references, through a redirect.
        {{"00DOCS",
          "Korvane Manual",
          "1.0.0",
          "1 MB",
          {{"Documentation/Manual.PDF", noise(3000, 4)}},
          std::nullopt,
          "redirects=1"},
         content + "Documentation/Manual.pdf"},
    };
}

class ManagerHttpsE2eTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("KM_HTTPS_E2E_CERTS"))
            desktop_ = new VirtualDesktop();
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }

    void SetUp() override {
        const char* certs = std::getenv("KM_HTTPS_E2E_CERTS");
        if (!certs)
            GTEST_SKIP() << "runs from scripts/https-e2e.sh, which makes the certificates and has the "
                            "system trust their authority";
        certs_ = certs;
    }

    // The service on 127.0.0.1:kPort, serving TLS with the certificate `name`.
    std::unique_ptr<ReferenceService> startService(const std::vector<Package>& packages,
                                                   const std::string& name) {
        CatalogueBuilder builder(tmp_.sub("catalogue-" + name));
        TestCustomer customer{kKey, "Tia Tester", "tia@example.test", {}, {}};
        for (const auto& p : packages) {
            customer.packages.push_back(p.service.id);
            builder.package(p.service);
        }
        builder.customer(customer);
        return std::make_unique<ReferenceService>(
            builder.write(), settings::publicFolder(), kPort,
            TlsFiles{certs_ + "/" + name + ".crt", certs_ + "/" + name + ".key"});
    }

    ManagerDriver startManager(const std::string& name) {
        return ManagerDriver(*desktop_, KM_E2E_MANAGER, tmp_.sub("home-" + name),
                             tmp_.sub(name + "-manager.txt"));
    }

    static inline VirtualDesktop* desktop_ = nullptr;
    std::string certs_;
    TempDir tmp_;
};

TEST_F(ManagerHttpsE2eTest, ConnectsAndInstallsOverHttps) {
    const auto packages = catalogue();
    auto service = startService(packages, "host");
    auto manager = startManager("install");
    auto window = manager.mainWindow(30s);
    ASSERT_TRUE(window) << "no main window; output: " << manager.output();
    ASSERT_TRUE(waitFor(20s, [&] { return manager.dialog().has_value(); })) << "no first-run notice";
    // The box is the first-run notice only when the status and version
    // checks went through over HTTPS.
    ASSERT_NE(readOrEmpty(manager.logPath()).find("GINFO: N-INSTALL."), std::string::npos)
        << "the start-up checks failed: the service's certificate was not trusted? log: "
        << readOrEmpty(manager.logPath());
    manager.answerDialog();

    manager.connect(*window, kKey);
    ASSERT_TRUE(manager.rowsShown(*window, 3, 20s))
        << "rows did not appear; log: " << readOrEmpty(manager.logPath());
    manager.click(*window, kStartInstallSpot);
    std::vector<std::string> entries;
    for (const auto& p : packages)
        entries.push_back(p.service.id + "=" + p.service.version);
    ASSERT_TRUE(manager.recordHolds(entries, 60s)) << manager.recordAndLog();
    EXPECT_FALSE(manager.dialog().has_value()) << "a message box is open after a clean run";
    for (const auto& p : packages)
        EXPECT_EQ(readOrEmpty(manager.home() + "/" + p.installedFile), p.service.files.back().contents)
            << p.installedFile;
    const auto log = readOrEmpty(manager.logPath());
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    // Every request reached the TLS-only service: login, catalogue, archives.
    const auto served = service->log();
    for (const std::string request :
         {"GET /dld_main.php?COM=1&EID=", "HEAD /dld_maindl.php?CR=***&DID=1KORVAU", "GET /packages/0SD.qxp3",
          "GET /refs/0DOCS.qxp3?hop=1"})
        EXPECT_NE(served.find(request), std::string::npos) << request << " missing from\n" << served;

    const auto status = manager.pressExit(*window, 15s);
    ASSERT_TRUE(status.has_value()) << "the manager did not end after Exit";
    EXPECT_EQ(*status, 0) << manager.output();
}

TEST_F(ManagerHttpsE2eTest, RefusesACertificateForAnotherHostName) {
    auto service = startService(catalogue(), "otherhost");
    auto manager = startManager("wrong-host");
    ASSERT_TRUE(waitFor(30s, [&] { return manager.dialog().has_value(); }))
        << "no message box; output: " << manager.output();
    manager.answerDialog();
    const auto status = manager.process().waitExit(15s);
    ASSERT_TRUE(status.has_value()) << "the manager stays open after the status box";
    // The box was the status check's: the fetch of status.txt failed, and the
    // start-up went no further (the box's text is the client's error, which
    // names the host; the transfer tests pin that text).
    const auto log = readOrEmpty(manager.logPath());
    EXPECT_NE(log.find("Creating GUI."), std::string::npos) << log;
    EXPECT_EQ(log.find("GINFO: Version."), std::string::npos) << log;
    // Nothing was served: every handshake failed.
    const auto served = service->log();
    EXPECT_EQ(served.find("GET "), std::string::npos) << served;
}

} // namespace
} // namespace km::test
