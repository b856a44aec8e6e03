#include "tools/download_service/guarded_server.h"

#include "local/unique_fd.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace km::service {
namespace {

using Clock = GuardedConnection::Clock;
using namespace std::chrono_literals;

constexpr int kBacklog = 256;

// Runs each job at once on the thread that hands it over: the accepting
// thread only passes the new socket on to the watcher.
class RunAtOnce : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> job) override { job(); }
    void shutdown() override {}
};

std::string openSslReason() {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return text;
}

} // namespace

// The watcher thread and the workers. Connections between requests sit in
// the watcher's poll set, which gathers their heads, until their deadline;
// those with a complete head queue for a worker.
struct GuardedServer::Gate {
    using Connection = std::unique_ptr<GuardedConnection>;

    explicit Gate(GuardedServer& owner) : server(owner) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("Cannot create the watcher's pipe");
        wake[0].reset(ends[0]);
        wake[1].reset(ends[1]);
        watcher = std::thread([this] { watch(); });
        for (std::size_t i = 0; i < server.limits_.workers; ++i)
            workers.emplace_back([this] { work(); });
    }

    ~Gate() { stop(); }

    // Closes every connection and waits for the threads. Workers still use
    // the server meanwhile, so it runs before the server goes.
    void stop() {
        close();
        if (watcher.joinable())
            watcher.join();
        for (auto& worker : workers)
            if (worker.joinable())
                worker.join();
    }

    void close() {
        {
            std::lock_guard lock(mutex);
            closing = true;
        }
        readyChanged.notify_all();
        nudge();
    }

    // Watches `connection` until its next request's head is complete, or
    // closes it at its deadline.
    void admit(Connection connection) {
        {
            std::lock_guard lock(mutex);
            if (closing)
                return;
            arriving.push_back(std::move(connection));
        }
        nudge();
    }

    void nudge() {
        const char byte = 0;
        [[maybe_unused]] const auto ignored = ::write(wake[1].get(), &byte, 1);
    }

    void watch() {
        std::vector<Connection> watched;
        std::vector<pollfd> polled;
        bool wasListening = false;
        while (!closing) {
            // The server stopped listening: no connection is served any more.
            wasListening = wasListening || server.listening();
            if (wasListening && !server.listening())
                return close();

            std::vector<Connection> ready;
            std::vector<Connection> fresh;
            {
                std::lock_guard lock(mutex);
                fresh.swap(arriving);
            }
            // A connection back from a worker may hold the next request already.
            for (auto& c : fresh) {
                if (c->pending())
                    route(std::move(c), ready, watched);
                else
                    watched.push_back(std::move(c));
            }

            Clock::time_point next = Clock::now() + 200ms;
            polled.assign(1, pollfd{wake[0].get(), POLLIN, 0});
            for (const auto& c : watched) {
                polled.push_back(pollfd{c->socket(), c->pollEvents(), 0});
                next = std::min(next, c->deadline());
            }
            if (ready.empty()) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
                ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait.count(), 0)));
            }
            char drain[64];
            while (::read(wake[0].get(), drain, sizeof drain) > 0) {
            }
            std::vector<Connection> kept;
            for (std::size_t i = 0; i < watched.size(); ++i) {
                if (polled[i + 1].revents != 0)
                    route(std::move(watched[i]), ready, kept);
                else if (watched[i]->deadline() > Clock::now())
                    kept.push_back(std::move(watched[i]));
                // else: nothing in time, the connection closes here
            }
            watched.swap(kept);
            if (!ready.empty()) {
                std::lock_guard lock(mutex);
                for (auto& c : ready)
                    queue.push_back(std::move(c));
                readyChanged.notify_all();
            }
        }
    }

    // Gathers what has arrived on `c`: a complete head goes to `ready`, an
    // incomplete one back to `waiting` while its deadline lasts; a client
    // that left or broke a limit is closed.
    static void route(Connection c, std::vector<Connection>& ready, std::vector<Connection>& waiting) {
        switch (c->gather()) {
        case GuardedConnection::Arrival::Ready:
            ready.push_back(std::move(c));
            break;
        case GuardedConnection::Arrival::Waiting:
            if (c->deadline() > Clock::now())
                waiting.push_back(std::move(c));
            break;
        case GuardedConnection::Arrival::Closed:
            break;
        }
    }

    void work() {
        for (;;) {
            Connection connection;
            {
                std::unique_lock lock(mutex);
                readyChanged.wait(lock, [this] { return closing || !queue.empty(); });
                if (closing)
                    return;
                connection = std::move(queue.front());
                queue.pop_front();
            }
            server.serve(std::move(connection));
        }
    }

    GuardedServer& server;
    std::mutex mutex;
    std::condition_variable readyChanged;
    std::atomic<bool> closing{false}; // written under the mutex; connections read it in their waits
    std::vector<Connection> arriving;
    std::deque<Connection> queue;
    UniqueFd wake[2]; // the watcher's pipe: read end, write end
    std::thread watcher;
    std::vector<std::thread> workers;
};

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
    new_task_queue = [] { return new RunAtOnce; };
    set_payload_max_length(limits_.maxBodyBytes);
    set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!conflictingContentLength(req.headers))
            return HandlerResponse::Unhandled;
        res.status = 400;
        res.set_content("Conflicting Content-Length headers\n", "text/plain; charset=utf-8");
        return HandlerResponse::Handled;
    });
    gate_ = std::make_unique<Gate>(*this);
}

GuardedServer::~GuardedServer() {
    gate_->stop();
    gate_.reset();
    SSL_CTX_free(tls_);
}

void GuardedServer::useTls(const std::string& certFile, const std::string& keyFile) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx)
        throw std::runtime_error("Cannot set up TLS: " + openSslReason());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    std::string problem;
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1)
        problem = "Cannot use certificate \"" + certFile + "\": " + openSslReason();
    else if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        problem = "Cannot use private key \"" + keyFile + "\": " + openSslReason();
    else if (SSL_CTX_check_private_key(ctx) != 1)
        problem = "Private key \"" + keyFile + "\" does not match certificate \"" + certFile + "\"";
    if (!problem.empty()) {
        SSL_CTX_free(ctx);
        throw std::runtime_error(problem);
    }
    SSL_CTX_free(tls_);
    tls_ = ctx;
}

int GuardedServer::bindTo(const std::string& host, int port) {
    if (port == 0)
        port = bind_to_any_port(host);
    else if (!bind_to_port(host, port))
        port = -1;
    if (port > 0 && ::listen(svr_sock_, kBacklog) != 0)
        port = -1;
    return port;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    auto connection = std::make_unique<GuardedConnection>(
        sock, tls_, limits_,
        std::chrono::seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_),
        std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_),
        gate_->closing);
    if (!connection->usable())
        return false;
    // The first bytes (a request, or the TLS hello) must come within the
    // keep-alive time.
    connection->awaitRequest(Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_));
    gate_->admit(std::move(connection));
    return true;
}

void GuardedServer::serve(std::unique_ptr<GuardedConnection> connection) {
    connection->beginRequest();
    const bool last = ++connection->requests >= keep_alive_max_count_;
    bool closed = false;
    const bool answered = process_request(*connection, last, closed, connection->requestSetup());
    if (answered && !closed && !last && !connection->closeAfterReply() && connection->headConsumed() &&
        listening()) {
        connection->awaitRequest(Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_));
        gate_->admit(std::move(connection));
    }
}

} // namespace km::service
