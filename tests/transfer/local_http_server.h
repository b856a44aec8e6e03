// A small HTTP server on a loopback port for tests that need replies the
// reference download service does not make (charsets, cookies, redirect
// chains), plain or over TLS. Handlers are registered before start(); the
// server stops when the object goes.
#pragma once

#include <httplib.h>

#include "testkit/closed_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace km::test {

class LocalHttpServer {
public:
    LocalHttpServer() : server_(std::make_unique<httplib::Server>()) {}
    // Serves HTTPS with this certificate chain and key (PEM files).
    LocalHttpServer(const std::string& certFile, const std::string& keyFile)
        : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), scheme_("https") {
    }
    ~LocalHttpServer() { stop(); }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    httplib::Server& server() { return *server_; }

    void start() {
        // One request per connection: stopping never waits for an idle
        // connection that a client still holds open.
        ASSERT_TRUE(server_->is_valid());
        server_->set_keep_alive_max_count(1);
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 500 && !server_->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(server_->is_running());
    }

    void stop() {
        server_->stop();
        if (thread_.joinable())
            thread_.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_ = "http";
    std::thread thread_;
    int port_ = 0;
};

} // namespace km::test
