/*
 * Writes a catalogue folder from values a test collects, and runs the download service on such a
 * folder as a child process. The builder only gathers customers, packages and public files until
 * write() puts them on disk. The service's constructor starts the child with its output going to
 * files, polls for the line that names the port and, without TLS, waits for a good health reply. A
 * failure on the way drops the child and throws, so a constructed object has a known port.
 */
#include "testkit/reference_service.h"

#include "testkit/wait_for.h"

#include "local/file_io.h"
#include "local/settings.h"
#include "local/unique_fd.h"
#include "tools/download_service/catalogue.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace km::test {
namespace {

using namespace std::chrono_literals;

// A FileError becomes empty text, so polling can go on while there is no file yet, and giveUp can
// still throw its own error.
std::string readIfThere(const std::string& path) {
    try {
        return readWholeFile(path);
    } catch (const FileError&) {
        return {};
    }
}

// True when GET /health on the port answers 200.
bool healthAnswers(int port) {
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return false;
    }
    // Limits each recv to one second, so a silent service fails this attempt instead of blocking
    // the wait around it.
    timeval timeout{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const char request[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // The size less 1 leaves out the terminating zero, and MSG_NOSIGNAL keeps a closed
        // connection from ending the test with SIGPIPE.
        if (::send(fd.get(), request, sizeof request - 1, MSG_NOSIGNAL) ==
            static_cast<ssize_t>(sizeof request - 1)) {
            char buf[512];
            ssize_t n = 0;
            // The reply may come in pieces, so reading goes on until the service closes, an error
            // or the size limit; at most 4095 + 512 = 4607 bytes are kept.
            while ((n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0 && reply.size() < 4096) {
                reply.append(buf, static_cast<size_t>(n));
            }
        }
    }
    // A failed socket step leaves the reply empty, which counts as no answer.
    return reply.starts_with("HTTP/1.1 200");
}

} // namespace

CatalogueBuilder::CatalogueBuilder(std::string folder) : folder_(std::move(folder)) {
    publicFile("status.txt", "OK");
    publicFile("installer.ver", "1.1.7");
    publicFile("install.txt", "Welcome! Enter the customer key from your delivery e-mail and press Connect.");
    publicFile("messages.txt", "No new messages.\n");
    publicFile("products.dat", "Korvane 3\nblendQ6\n");
}

CatalogueBuilder& CatalogueBuilder::customer(TestCustomer c) {
    customers_.push_back(std::move(c));
    return *this;
}

CatalogueBuilder& CatalogueBuilder::package(TestPackage p) {
    packages_.push_back(std::move(p));
    return *this;
}

CatalogueBuilder& CatalogueBuilder::publicFile(const std::string& name, const std::string& contents,
                                               int status, const std::string& charset) {
    // A name given again replaces the earlier entry, which is how a test overrides the
    // constructor's defaults.
    publicFiles_[name] = {contents, status, charset};
    return *this;
}

std::string CatalogueBuilder::write() const {
    service::Catalogue cat;
    for (const TestCustomer& c : customers_) {
        // Filled by position, so the order here must follow the fields of the catalogue's type.
        cat.customers.push_back({c.key, c.name, c.email, c.packages, c.overrides, c.silent, c.faults});
    }
    for (const TestPackage& p : packages_) {
        cat.packages.push_back(
            {p.id, p.name, p.version, p.size, "archive:archives/" + p.id + ".qxp3", p.faults});
    }
    for (const auto& [name, file] : publicFiles_) {
        cat.publicFiles[name] = {file.contents, file.status, file.charset};
    }
    // Checks every value before any archive is written under its identifier.
    service::writeCatalogue(folder_, cat);
    makeDirs(folder_ + "/archives");
    for (const TestPackage& p : packages_) {
        // The optional is tested, not its length: archive bytes that are set but empty give an
        // empty file, and the package's files are then ignored.
        writeFileAtomic(folder_ + "/archives/" + p.id + ".qxp3",
                        p.archiveBytes ? *p.archiveBytes : buildArchive(p.files));
    }
    return folder_;
}

ReferenceService::ReferenceService(const std::string& catalogueFolder, const std::string& publicFolder,
                                   int port, std::optional<TlsFiles> tls)
    : tls_(tls.has_value()), publicFolder_(publicFolder.empty() ? settings::publicFolder() : publicFolder) {
    std::string outPath = output_.sub("stdout.txt");
    std::string errPath = output_.sub("stderr.txt");
    std::vector<std::string> args = {KM_DOWNLOAD_SERVICE_BIN, "--catalogue",     catalogueFolder, "--port",
                                     std::to_string(port),    "--public-folder", publicFolder_};
    if (tls) {
        args.insert(args.end(), {"--tls-cert", tls->certFile, "--tls-key", tls->keyFile});
    }
    process_ = std::make_unique<ChildProcess>(
        args, ChildOptions{.outputFile = outPath, .errorFile = errPath, .endWithParent = true});

    auto giveUp = [&](const std::string& why) {
        // Dropped before the error file is read, so the message can hold what the child wrote up
        // to its end.
        process_.reset();
        throw std::runtime_error("Reference service " + why + ": " + readIfThere(errPath));
    };
    const std::string prefix = "listening on 127.0.0.1:";
    std::string first;
    bool exited = false;
    const bool printed = waitFor(
        30s,
        [&] {
            const std::string out = readIfThere(outPath);
            // Only a line with its end counts, as a poll may catch the output half written.
            if (const size_t eol = out.find('\n'); eol != std::string::npos) {
                first = out.substr(0, eol);
                return true;
            }
            // Also ends the wait when the child is gone, with the reason kept in exited.
            return exited = !process_->running();
        },
        10ms);
    // Tested before printed, which is true in this case as well.
    if (exited)
        giveUp("exited at start");
    if (!printed)
        giveUp("did not start within 30 s");
    if (!first.starts_with(prefix))
        giveUp("printed an unexpected first line \"" + first + "\"");
    port_ = std::atoi(first.c_str() + prefix.size());
    if (port_ <= 0)
        giveUp("printed no port");
    // The port listens from the first line on; /health is asked in plain HTTP.
    if (!tls_ && !waitFor(
                     30s, [&] { return healthAnswers(port_); }, 10ms))
        giveUp("did not answer /health");
}

ReferenceService::~ReferenceService() {
    // Runs before the members are destroyed, so the child is stopped while its output folder still
    // exists.
    stop();
}

int ReferenceService::stop() {
    if (!process_)
        return -1;
    const std::optional<int> status = process_->stop(5s);
    // Emptied so that a second call, such as the destructor's after an explicit stop, returns -1
    // at once.
    process_.reset();
    return status.value_or(-1);
}

std::string ReferenceService::baseUrl() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/";
}

std::string ReferenceService::log() const {
    // Still works after stop(), since the output folder lives as long as the object.
    return readIfThere(output_.sub("stdout.txt"));
}

} // namespace km::test
