// The system's nginx run by a test as its own child process: one process (no
// daemon, no master), on a free loopback port, with its configuration, logs
// and temporary folders in a folder of its own.
#pragma once

#include "testkit/web_server_process.h"

#include <string>
#include <vector>

namespace km::test {

class NginxServer : public WebServerProcess {
public:
    // The nginx program, or empty when it is not installed.
    static std::string program() { return WebServerProcess::program("nginx"); }

    // `root`: the folder served; `locations`: server-level directives, such
    // as location blocks, written into the configuration as they stand.
    NginxServer(std::string program, std::string root, std::string locations)
        : program_(std::move(program)), root_(std::move(root)), locations_(std::move(locations)) {}
    ~NginxServer() override { stop(); }

private:
    std::string configuration() const override {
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

    std::vector<std::string> commandLine(const std::string& conf) const override {
        return {program_, "-p", work_.path() + "/", "-c", conf, "-e", work_.sub("error.log")};
    }

    std::string program_;
    std::string root_;
    std::string locations_;
};

} // namespace km::test
