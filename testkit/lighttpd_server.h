// The system's lighttpd run by a test in the foreground as its own child
// process, on a free loopback port, with its configuration and logs in a
// folder of its own. lighttpd answers at most ten ranges of a request.
#pragma once

#include "testkit/web_server_process.h"

#include <string>
#include <vector>

namespace km::test {

class LighttpdServer : public WebServerProcess {
public:
    // The lighttpd program, or empty when it is not installed.
    static std::string program() { return WebServerProcess::program("lighttpd"); }

    // `root`: the folder served; `settings`: lines added to the
    // configuration as they stand (conditionals with response headers).
    LighttpdServer(std::string program, std::string root, std::string settings)
        : program_(std::move(program)), root_(std::move(root)), settings_(std::move(settings)) {}
    ~LighttpdServer() override { stop(); }

private:
    std::string configuration() const override {
        return "server.document-root = \"" + root_ +
               "\"\n"
               "server.bind = \"127.0.0.1\"\n"
               "server.port = " +
               std::to_string(port_) +
               "\n"
               "server.errorlog = \"" +
               work_.sub("error.log") +
               "\"\n"
               "server.modules += (\"mod_setenv\", \"mod_accesslog\")\n"
               "accesslog.filename = \"" +
               work_.sub("access.log") +
               "\"\n"
               "accesslog.format = \"%m %U %s %O\"\n" +
               settings_;
    }

    std::vector<std::string> commandLine(const std::string& conf) const override {
        return {program_, "-D", "-f", conf};
    }

    std::string program_;
    std::string root_;
    std::string settings_;
};

} // namespace km::test
