// The system's nginx run by a test as its own child process: one process (no
// daemon, no master), on a free loopback port, with its configuration, logs
// and temporary folders in a folder of its own. The access log holds one line
// per request: method, path, status and the bytes sent with headers.
#pragma once

#include "bench/support/child_process.h"
#include "bench/support/reference_service.h"
#include "bench/support/wait_for.h"
#include "local/file_io.h"
#include "local/unique_fd.h"
#include "tests/support/closed_port.h"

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
#include <thread>
#include <vector>

namespace km::test {

using namespace std::chrono_literals;

class NginxServer {
public:
    // The nginx program, or empty when it is not installed.
    static std::string program() {
        std::vector<std::string> places = {"/usr/sbin/nginx", "/usr/local/sbin/nginx"};
        if (const char* path = std::getenv("PATH")) {
            std::istringstream dirs(path);
            for (std::string dir; std::getline(dirs, dir, ':');)
                if (!dir.empty())
                    places.push_back(dir + "/nginx");
        }
        for (const std::string& place : places)
            if (::access(place.c_str(), X_OK) == 0)
                return place;
        return {};
    }

    // `root`: the folder served; `locations`: server-level directives, such
    // as location blocks, written into the configuration as they stand.
    NginxServer(std::string program, std::string root, std::string locations)
        : program_(std::move(program)), root_(std::move(root)), locations_(std::move(locations)) {}
    ~NginxServer() { stop(); }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Empty when nginx answers on its port; otherwise what went wrong. A
    // port that another program took meanwhile is tried again with another.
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
    // complete afterwards.
    void stop() {
        if (nginx_)
            nginx_->stop(5s);
        nginx_.reset();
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

private:
    static std::string readOrEmpty(const std::string& path) {
        try {
            return readWholeFile(path);
        } catch (const FileError&) {
            return {};
        }
    }

    // A port that was free a moment ago.
    static int freePort() {
        ClosedPort port;
        return port.port();
    }

    std::string configuration() const {
        const std::string w = work_.path();
        return "daemon off;\n"
               "master_process off;\n"
               "worker_processes 1;\n"
               "pid " +
               w +
               "/nginx.pid;\n"
               "error_log " +
               w +
               "/error.log warn;\n"
               "events { worker_connections 64; }\n"
               "http {\n"
               "  log_format bytes '$request_method $uri $status $bytes_sent';\n"
               "  access_log " +
               w +
               "/access.log bytes;\n"
               "  client_body_temp_path " +
               w +
               "/body;\n"
               "  proxy_temp_path " +
               w +
               "/proxy;\n"
               "  fastcgi_temp_path " +
               w +
               "/fastcgi;\n"
               "  uwsgi_temp_path " +
               w +
               "/uwsgi;\n"
               "  scgi_temp_path " +
               w +
               "/scgi;\n"
               "  default_type application/octet-stream;\n"
               "  server {\n"
               "    listen 127.0.0.1:" +
               std::to_string(port_) +
               ";\n"
               "    root " +
               root_ + ";\n" + locations_ +
               "  }\n"
               "}\n";
    }

    bool answers() const {
        const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    std::string startOnce() {
        port_ = freePort();
        const std::string conf = work_.sub("nginx.conf");
        writeFileAtomic(conf, configuration());
        std::vector<std::string> args = {program_, "-p", work_.path() + "/",    "-c",
                                         conf,     "-e", work_.sub("error.log")};
        const std::string output = work_.sub("output.txt");
        nginx_ =
            std::make_unique<ChildProcess>(args, ChildOptions{.outputFile = output, .endWithParent = true});
        bool exited = false;
        if (waitFor(
                10s, [&] { return (exited = !nginx_->running()) || answers(); }, 10ms) &&
            !exited)
            return {};
        stop();
        return exited ? "nginx exited at start: " + readOrEmpty(output) + errorLog()
                      : "nginx did not answer within 10 s: " + errorLog();
        return {};
    }

    std::string program_;
    std::string root_;
    std::string locations_;
    TempDir work_;
    std::unique_ptr<ChildProcess> nginx_;
    int port_ = 0;
};

} // namespace km::test
