// The service's HTTP server. The HTTP library parses and answers the
// requests; this class reads and writes the connections itself, so that a
// request's line and headers must arrive within a deadline and within a
// bound on their size and line count, whatever the client does, and so that
// TLS goes through the same path. Slow clients then hold a worker for a
// bounded time, and there are more workers than a handful of them can take.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace km::service {

struct ConnectionLimits {
    // From the first byte of a request to the end of its headers (also the
    // TLS handshake's limit).
    std::chrono::milliseconds headTimeout{5000};
    std::size_t maxHeadBytes = 32 * 1024; // request line and headers
    std::size_t maxHeaderLines = 100;
    std::size_t maxBodyBytes = 64 * 1024; // the service takes no uploads
    std::size_t workers = 64;
};

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits = {});
    ~GuardedServer() override;
    GuardedServer(const GuardedServer&) = delete;
    GuardedServer& operator=(const GuardedServer&) = delete;

    // Serves HTTPS with this certificate chain and private key (PEM files).
    // Throws std::runtime_error with OpenSSL's reason and the file's name.
    void useTls(const std::string& certFile, const std::string& keyFile);

    // Listens on `host`:`port` (0: a port the system chooses) with a backlog
    // that a burst of connections does not overflow. Returns the port, or -1.
    int bindTo(const std::string& host, int port);

private:
    bool process_and_close_socket(socket_t sock) override;

    ConnectionLimits limits_;
    SSL_CTX* tls_ = nullptr;
};

} // namespace km::service
