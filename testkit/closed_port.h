// Loopback ports for tests: one on which a connection is refused, and one that
// takes a connection and never answers.
#pragma once

#include "local/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace km::test {

// Binds `fd` to a free loopback port, listening when `backlog` > 0; the port,
// or 0 when that failed.
inline int bindLoopback(int fd, int backlog) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        (backlog == 0 || ::listen(fd, backlog) == 0) &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        return ntohs(address.sin_port);
    return 0;
}

// A loopback port that nothing listens on: bound without listening for the
// object's life, so no other test's service can take it meanwhile, and a
// connection to it is refused at once.
class ClosedPort {
public:
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(bindLoopback(fd_.get(), 0)) {}

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    UniqueFd fd_;
    int port_ = 0;
};

// A loopback port that takes one connection and never answers it: a request
// to it waits until the client gives up.
class SilentPort {
public:
    SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), port_(bindLoopback(fd_.get(), 4)) {}

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // True once a client has connected within `limit`; the connection stays open.
    bool awaitClient(std::chrono::milliseconds limit) {
        pollfd waiting{fd_.get(), POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1)
            return false;
        client_.reset(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        return client_.valid();
    }

private:
    UniqueFd fd_;
    int port_ = 0;
    UniqueFd client_;
};

} // namespace km::test
