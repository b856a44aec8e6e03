// The system's apache2 run by a test as one foreground process (-X), on a
// free loopback port, with its configuration and logs in a folder of its
// own. It serves as the user "nobody", so the folder served and the folders
// above it are made readable to all. Apache answers at most 200 ranges of a
// request (MaxRanges); more get the whole file.
#pragma once

#include "testkit/web_server_process.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace km::test {

class ApacheServer : public WebServerProcess {
public:
    // The apache2 program, or empty when it is not installed.
    static std::string program() { return WebServerProcess::program("apache2"); }

    // `root`: the folder served; `settings`: lines added to the
    // configuration as they stand (Location blocks with response headers).
    ApacheServer(std::string program, std::string root, std::string settings)
        : program_(std::move(program)), root_(std::move(root)), settings_(std::move(settings)) {
        // The server's user must reach the files: every folder on the way
        // gains the search right for others, and keeps every right it had
        // (the system's temporary folder stays world-writable and sticky).
        for (std::string folder = root_; folder.size() > 1; folder = folder.substr(0, folder.rfind('/'))) {
            struct stat st {};
            if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0)
                ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IXOTH | S_IROTH);
        }
    }
    ~ApacheServer() override { stop(); }

private:
    std::string configuration() const override {
        const std::string modules = "/usr/lib/apache2/modules/";
        return "ServerRoot \"" + work_.path() +
               "\"\n"
               "ServerName 127.0.0.1\n"
               "Listen 127.0.0.1:" +
               std::to_string(port_) + "\nPidFile \"" + work_.sub("httpd.pid") +
               "\"\n"
               "LoadModule mpm_event_module " +
               modules + "mod_mpm_event.so\nLoadModule authz_core_module " + modules +
               "mod_authz_core.so\nLoadModule headers_module " + modules +
               "mod_headers.so\n"
               "User nobody\nGroup nogroup\n"
               "DocumentRoot \"" +
               root_ + "\"\n<Directory \"" + root_ +
               "\">\n  Require all granted\n</Directory>\n"
               "ErrorLog \"" +
               work_.sub("error.log") +
               "\"\n"
               "LogFormat \"%m %U %>s %O\" bytes\n"
               "CustomLog \"" +
               work_.sub("access.log") + "\" bytes\n" + settings_;
    }

    std::vector<std::string> commandLine(const std::string& conf) const override {
        return {program_, "-X", "-f", conf};
    }

    std::string program_;
    std::string root_;
    std::string settings_;
};

} // namespace km::test
