// km-download-service: the reference download service for the demo and the
// integration tests. Usage in CATALOGUE.md.
#include "local/file_io.h"
#include "local/settings.h"
#include "tools/download_service/catalogue.h"
#include "tools/download_service/download_service.h"
#include "tools/download_service/guarded_server.h"

#include <CLI/CLI.hpp>
#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <pthread.h>

#if defined(__SANITIZE_THREAD__)
// The HTTP library is a prebuilt shared library without instrumentation, so
// the thread checker cannot see its synchronisation and reports its memory
// accesses between worker threads as races. Our own code stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}
#endif

namespace {

// parseOptions fills this and main reads it. The port and listen address stand unless their
// options are given; the fields of `service` that options can override start from km::settings
// instead.
struct Options {
    std::string catalogue;
    int port = 8642;
    std::string listen = "127.0.0.1";
    std::string tlsCert; // HTTPS when both are given
    std::string tlsKey;
    km::service::ServiceOptions service;
};

// Ends the process with status 2, so the checks in parseOptions need no return after it. Failures
// after parsing give status 1 from main.
[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "km-download-service: " << problem << "\n"
              << "usage: km-download-service --catalogue <folder> [--port N] [--public-folder NAME]\n"
              << "                           [--client-prefix XXXX] [--listen ADDRESS]\n"
              << "                           [--tls-cert CHAIN.pem --tls-key KEY.pem]\n";
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    // The settings are read before parsing, so an option on the command line replaces them and an
    // absent one leaves them in place.
    o.service.publicFolder = km::settings::publicFolder();
    o.service.clientPrefix = km::settings::clientPrefix();
    // Port and public folder are parsed as plain text first, so their checks below can name the
    // rejected value in the usage message.
    std::string port;
    std::string publicFolder;
    CLI::App app{"km-download-service"};
    // No --help: the usage comes with any mistake, and a repeated option's last value counts.
    app.set_help_flag();
    // CLI11 copies these defaults into an option when it is added, so this must come before the
    // add_option calls.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--catalogue", o.catalogue);
    const CLI::Option* portOption = app.add_option("--port", port);
    const CLI::Option* publicFolderOption = app.add_option("--public-folder", publicFolder);
    app.add_option("--client-prefix", o.service.clientPrefix);
    app.add_option("--listen", o.listen);
    app.add_option("--tls-cert", o.tlsCert);
    app.add_option("--tls-key", o.tlsKey);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        usage(e.what());
    }
    o.service.catalogueFolder = o.catalogue;
    // The count tells an absent option from one given an empty value: without --port the default
    // stays, while an empty port is refused.
    if (portOption->count() > 0) {
        const std::string& value = port;
        char* end = nullptr;
        long number = std::strtol(value.c_str(), &end, 10);
        // "80x" stops at the x and is refused. A number too large for long comes back as LONG_MAX
        // and fails the range check. 0 passes and lets bindTo have the system choose a port.
        if (value.empty() || *end != '\0' || number < 0 || number > 65535) {
            usage("invalid port \"" + value + "\"");
        }
        o.port = static_cast<int>(number);
    }
    if (publicFolderOption->count() > 0) {
        const std::string& value = publicFolder;
        if (value.empty() || value.find('/') != std::string::npos) {
            usage("invalid public folder \"" + value + "\"");
        }
        o.service.publicFolder = value;
    }
    if (o.catalogue.empty()) {
        usage("--catalogue is required");
    }
    // The two sides differ exactly when one of the files is given without the other.
    if (o.tlsCert.empty() != o.tlsKey.empty()) {
        usage("--tls-cert and --tls-key go together");
    }
    return o;
}

// Waits for SIGINT or SIGTERM (blocked in every thread) and stops the server.
void watchSignals(const sigset_t& signals, httplib::Server& server, km::service::DownloadService& service,
                  const std::atomic<bool>& done) {
    // Each wait lasts at most 200 ms, so the thread notices `done` soon after the server ends
    // without a signal. A time-out returns -1 and the loop goes round again.
    timespec slice{0, 200L * 1000 * 1000};
    while (!done) {
        if (sigtimedwait(&signals, nullptr, &slice) > 0) {
            service.stop();
            server.stop();
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv) { // NOLINT(bugprone-exception-escape): only setup throws outside try
    Options options = parseOptions(argc, argv);
    // Writing to a socket whose client has left would otherwise kill the process; with SIGPIPE
    // ignored the write fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    km::service::Catalogue catalogue;
    std::string work;
    std::map<std::string, std::string> archives;
    try {
        catalogue = km::service::loadCatalogue(options.catalogue);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "km-download-service-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so `pattern` holds the real folder name
        // afterwards. `work` is set only then, so the handler below removes nothing that was not
        // created.
        if (!mkdtemp(pattern.data())) {
            throw km::FileError("Cannot create folder", pattern, errno);
        }
        work = pattern;
        archives = km::service::prepareArchives(options.catalogue, catalogue, work);
    } catch (const std::exception& e) {
        std::cerr << "km-download-service: " << e.what() << "\n";
        if (!work.empty()) {
            km::removeTree(work);
        }
        return 1;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Threads inherit the signal mask, and the GuardedServer constructor already starts its
    // watcher and workers. Blocking later would leave those threads open to SIGINT's default
    // action, which ends the process before the work folder is removed.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    km::service::DownloadService service(std::move(catalogue), std::move(archives), options.service);
    // Declared after the service, so it is destroyed first: its destructor joins the workers
    // before the service goes.
    km::service::GuardedServer server;
    if (!options.tlsCert.empty()) {
        try {
            server.useTls(options.tlsCert, options.tlsKey);
        } catch (const std::exception& e) {
            std::cerr << "km-download-service: " << e.what() << "\n";
            km::removeTree(work);
            return 1;
        }
    }
    // In seconds. It limits the idle time between requests and also how long a new connection may
    // take to send its first byte.
    server.set_keep_alive_timeout(2);
    server.set_tcp_nodelay(true);
    service.install(server);

    int port = server.bindTo(options.listen, options.port);
    if (port <= 0) {
        std::cerr << "km-download-service: cannot listen on " << options.listen << ":" << options.port << ": "
                  << std::strerror(errno) << "\n";
        km::removeTree(work);
        return 1;
    }
    // The socket already listens here, so a client that reacts to this line waits in the backlog
    // until accepting starts. With port 0 this prints the chosen port. The flush matters when
    // stdout is a pipe, where the line would stay in the buffer.
    std::printf("listening on %s:%d\n", options.listen.c_str(), port);
    std::fflush(stdout);

    std::atomic<bool> done{false};
    std::thread watcher(watchSignals, std::cref(signals), std::ref(server), std::ref(service),
                        std::cref(done));
    server.listen_after_bind();
    // listen_after_bind blocks until the server stops. Setting `done` releases the signal thread
    // if no signal came, and the join must precede the end of `done` and `server`, which it holds
    // by reference.
    done = true;
    watcher.join();
    km::removeTree(work);
    std::printf("stopped\n");
    return 0;
}
