// The reference service's HTTP server. The HTTP library parses and answers
// the requests; this class owns the connections. Between requests a
// connection waits in one watcher thread, which gathers the next request's
// line and headers as they arrive, within their limits and deadline
// (GuardedConnection); a worker takes it only once they are complete. Idle
// and slow clients thus cost a socket, not a worker. TLS goes the same way.
#pragma once

#include "tools/download_service/guarded_connection.h"

#include <httplib.h>

#include <memory>
#include <string>

namespace km::service {

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits = {});
    ~GuardedServer() override; // closes every connection and ends the threads
    GuardedServer(const GuardedServer&) = delete;
    GuardedServer& operator=(const GuardedServer&) = delete;

    // Serves HTTPS with this certificate chain and private key (PEM files).
    // Throws std::runtime_error with OpenSSL's reason and the file's name.
    void useTls(const std::string& certFile, const std::string& keyFile);

    // Listens on `host`:`port` (0: a port the system chooses) with a backlog
    // that a burst of connections does not overflow. Returns the port, or -1.
    int bindTo(const std::string& host, int port);

private:
    struct Gate;

    // On the accepting thread: hands the new connection to the watcher.
    bool process_and_close_socket(socket_t sock) override;
    // On a worker: one request, then the connection goes back to the
    // watcher or is closed.
    void serve(std::unique_ptr<GuardedConnection> connection);
    bool listening() const { return svr_sock_ != INVALID_SOCKET; }

    ConnectionLimits limits_;
    SSL_CTX* tls_ = nullptr;
    std::unique_ptr<Gate> gate_;
};

} // namespace km::service
