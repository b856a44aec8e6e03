// A web server that was not written here, run by a test as its own child
// process (no daemon) on a free loopback port, with its configuration and
// logs in a folder of its own. The access log holds one line per request:
// method, path, status and the bytes sent with headers.
#pragma once

#include "local/file_io.h"
#include "local/unique_fd.h"
#include "testkit/child_process.h"
#include "testkit/reference_service.h"
#include "testkit/wait_for.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace km::test {

// A loopback port that was free a moment ago.
inline int freeLoopbackPort() {
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

using namespace std::chrono_literals;

class WebServerProcess {
public:
    // The program `name` from the system folders or PATH, or empty when it
    // is not installed.
    static std::string program(const std::string& name) {
        std::vector<std::string> places = {"/usr/sbin/" + name, "/usr/local/sbin/" + name};
        if (const char* path = std::getenv("PATH")) {
            std::istringstream dirs(path);
            for (std::string dir; std::getline(dirs, dir, ':');)
                if (!dir.empty())
                    places.push_back(dir + "/" + name);
        }
        for (const std::string& place : places)
            if (::access(place.c_str(), X_OK) == 0)
                return place;
        return {};
    }

    virtual ~WebServerProcess() = default;
    WebServerProcess() = default;
    WebServerProcess(const WebServerProcess&) = delete;
    WebServerProcess& operator=(const WebServerProcess&) = delete;

    // Empty when the server answers on its port; otherwise what went wrong.
    // A port that another program took meanwhile is tried again with another.
    std::string start() {
        std::string error;
        for (int attempt = 0; attempt < 3; ++attempt) {
            error = startOnce();
            if (error.empty() || error.find("Address already in use") == std::string::npos)
                return error;
        }
        return error;
    }

    // Ends the process (SIGTERM, then SIGKILL after 5 s); its logs are
    // complete afterwards. Derived classes call it in their destructor.
    void stop() {
        if (process_)
            process_->stop(5s);
        process_.reset();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    struct Request {
        std::string method;
        std::string path;
        int status = 0;
        std::uint64_t bytesSent = 0; // headers and body
    };
    // The requests so far; complete once stop() returned.
    std::vector<Request> requests() const {
        std::vector<Request> out;
        std::istringstream lines(readOrEmpty(work_.sub("access.log")));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Request r;
            if (fields >> r.method >> r.path >> r.status >> r.bytesSent)
                out.push_back(r);
        }
        return out;
    }

    std::string errorLog() const { return readOrEmpty(work_.sub("error.log")); }

protected:
    // The configuration for `port_`, with its logs in work_: "access.log"
    // in the form above, "error.log".
    virtual std::string configuration() const = 0;
    // The command line that runs the server in the foreground from `conf`.
    virtual std::vector<std::string> commandLine(const std::string& conf) const = 0;

    static std::string readOrEmpty(const std::string& path) {
        try {
            return readWholeFile(path);
        } catch (const FileError&) {
            return {};
        }
    }

    TempDir work_;
    int port_ = 0;

private:
    bool answers() const {
        const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    std::string startOnce() {
        port_ = freeLoopbackPort();
        const std::string conf = work_.sub("server.conf");
        writeFileAtomic(conf, configuration());
        const std::string output = work_.sub("output.txt");
        process_ = std::make_unique<ChildProcess>(commandLine(conf),
                                                  ChildOptions{.outputFile = output, .endWithParent = true});
        bool exited = false;
        if (waitFor(
                10s, [&] { return (exited = !process_->running()) || answers(); }, 10ms) &&
            !exited)
            return {};
        stop();
        return exited ? "the server exited at start: " + readOrEmpty(output) + errorLog()
                      : "the server did not answer within 10 s: " + errorLog();
    }

    std::unique_ptr<ChildProcess> process_;
};

} // namespace km::test
