// A loopback server that answers every request with bytes written in the
// test, exactly as they stand: the replies no web server library would send
// (a header line of a megabyte, a status line of binary bytes). One request
// per connection; the request heads are kept for the test to look at.
#pragma once

#include "local/unique_fd.h"
#include "testkit/closed_port.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace km::test {

class CannedReplyServer {
public:
    // The reply to `method` ("HEAD", "GET") of `path`; other requests get a 404.
    void answer(const std::string& method, const std::string& path, std::string reply) {
        replies_[method + " " + path] = std::move(reply);
    }

    void start() {
        listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        port_ = bindLoopback(listener_.get(), 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~CannedReplyServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // The heads of the requests so far, request line and header lines.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_.get(), POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            const UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client)
                continue;
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd readable{client.get(), POLLIN, 0};
                if (::poll(&readable, 1, 2000) <= 0)
                    break;
                const ssize_t got = ::recv(client.get(), buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(head);
            }
            const std::size_t space = head.find(' ');
            const std::size_t end = head.find(' ', space + 1);
            const std::string key =
                space == std::string::npos || end == std::string::npos ? std::string() : head.substr(0, end);
            const auto it = replies_.find(key);
            const std::string reply =
                it != replies_.end() ? it->second
                                     : std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            for (std::size_t sent = 0; sent < reply.size();) {
                const ssize_t put =
                    ::send(client.get(), reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (put <= 0)
                    break;
                sent += static_cast<std::size_t>(put);
            }
            ::shutdown(client.get(), SHUT_WR);
        }
    }

    std::map<std::string, std::string> replies_;
    UniqueFd listener_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

} // namespace km::test
