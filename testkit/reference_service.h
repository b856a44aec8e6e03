// Test fixtures around the reference download service: a temporary folder, a
// catalogue written from C++ values, and the service started on a free
// loopback port for the lifetime of the object.
#pragma once

#include "install/archive_writer.h"
#include "testkit/child_process.h"
#include "testkit/temp_dir.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace km::test {

struct TestPackage {
    std::string id;
    std::string name;
    std::string version;
    std::string size = "1 MB";
    std::vector<ArchiveFile> files;          // packed in this order (buildArchive) when written
    std::optional<std::string> archiveBytes; // served as they stand instead
    std::string faults; // e.g. "head=404,redirects=2,cut=1000,stall=1000,chunked,rate=100000,small=100"
};

struct TestCustomer {
    std::string key;
    std::string name;
    std::string email;
    std::vector<std::string> packages;    // the manifest, in order
    std::map<int, std::string> overrides; // COM number -> reply served verbatim
    std::set<int> silent;                 // COM numbers read and never answered
    std::map<int, std::string> faults;    // COM number -> "get=<status>" or "cut=<bytes>"
};

class CatalogueBuilder {
public:
    explicit CatalogueBuilder(std::string folder);
    CatalogueBuilder& customer(TestCustomer c);
    CatalogueBuilder& package(TestPackage p);
    // status.txt, installer.ver, install.txt, messages.txt, products.dat;
    // defaults: "OK", "1.1.7", a notice, a message, a product list.
    // `charset` empty: utf-8, or ISO-8859-1 for contents that are not UTF-8.
    CatalogueBuilder& publicFile(const std::string& name, const std::string& contents, int status = 200,
                                 const std::string& charset = {});
    // Writes the catalogue folder; returns its path.
    std::string write() const;

private:
    std::string folder_;
    std::vector<TestCustomer> customers_;
    std::vector<TestPackage> packages_;
    struct PublicFile {
        std::string contents;
        int status = 200;
        std::string charset;
    };
    std::map<std::string, PublicFile> publicFiles_;
};

// The certificate chain and key the service serves HTTPS with.
struct TlsFiles {
    std::string certFile;
    std::string keyFile;
};

// The service running on 127.0.0.1 with a port of its own choosing; it is
// stopped and reaped on destruction. Throws std::runtime_error (with the
// service's error output) when it does not come up.
class ReferenceService {
public:
    // port 0: one the system chooses; otherwise that port (the end-to-end
    // test needs the address the manager was built with).
    // With `tls`, it serves HTTPS only.
    explicit ReferenceService(const std::string& catalogueFolder, const std::string& publicFolder = {},
                              int port = 0, std::optional<TlsFiles> tls = std::nullopt);
    ~ReferenceService();
    ReferenceService(const ReferenceService&) = delete;
    ReferenceService& operator=(const ReferenceService&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const; // "http://127.0.0.1:<port>/", https with TLS
    const std::string& publicFolder() const { return publicFolder_; }
    // Everything the service has written to standard output so far: the
    // "listening on" line, then one line per request.
    std::string log() const;
    // Stops the service now (SIGTERM) and returns its exit status, or -1 when
    // it had to be killed or was not running.
    int stop();

private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    bool tls_ = false;
    std::string publicFolder_;
    TempDir output_;
};

} // namespace km::test
