/*
 * Answers the HTTP routes of the download service from a catalogue held in memory and archive
 * files on disk. prepareArchives() turns the package sources into the map of paths that the
 * constructor takes; install() then ties URL patterns to the handlers, so the service must outlive
 * the server's use of them. Customer requests get generated or overridden text, while the archive
 * routes find a package and hand it to serveArchive(). Requests can run on several threads at
 * once, and the handlers here only read catalogue_ and options_, which are filled before
 * install().
 */
#include "tools/download_service/download_service.h"

#include "install/archive_writer.h"
#include "local/archive_names.h"
#include "tools/download_service/service_reply.h"

#include <httplib.h>

#include <algorithm>

namespace km::service {
namespace {

// Goes out through set_content() like any other reply, without an error status, so a client has to
// recognise a refusal by its text.
constexpr const char* kRefusal = "Unknown customer key. Please check the key in your delivery e-mail.";

// True for "00123" and for "A_DM7", where "_DM" is found at 1; false for "_DM7", where it is found
// at 0. An identifier that passes has at least two characters, so dropping the first one in
// referencePath() stays within the string.
bool isReferenceId(std::string_view id) {
    size_t dm = id.find("_DM");
    return id.starts_with("00") || (dm != std::string_view::npos && dm >= 1);
}

// Announces the whole reply, sends its first `cut` bytes and closes the connection.
void sendCut(httplib::Response& res, std::string reply, uint64_t cut) {
    // Taken before `reply` is moved into the lambda, after which its size can no longer be relied
    // on.
    const size_t length = reply.size();
    // For a reply of 50 bytes, a cut of 20 announces 50 and sends 20, a cut of 0 sends no body at
    // all, and a cut of 80 is lowered to 50, the complete reply.
    const size_t sent = static_cast<size_t>(std::min<uint64_t>(cut, length));
    res.set_content_provider(
        length, kText, [reply = std::move(reply), sent](size_t offset, size_t, httplib::DataSink& sink) {
            // False makes the library abandon the body, which leaves the client with fewer bytes
            // than Content-Length promised.
            if (offset >= sent) {
                return false;
            }
            streamStarted();
            const bool written = sink.write(reply.data() + offset, sent - offset);
            streamSent(sent);
            return written;
        });
}

} // namespace

DownloadService::DownloadService(Catalogue catalogue, std::map<std::string, std::string> archives,
                                 ServiceOptions options)
    : catalogue_(std::move(catalogue)), archives_(std::move(archives)), options_(std::move(options)) {
    // Creates the slots up front, so that the map keeps its shape while requests run in parallel
    // and each once_flag guards just its own package. The loop reads the member archives_, since
    // the parameter has been moved from.
    for (const auto& [id, path] : archives_) {
        facts_[id] = std::make_unique<FactsSlot>();
    }
}

// Expects a `com` that customerScript() has let through, which is why the default case can stand
// for 2. An override replaces the generated text entirely. `base` has to end in a slash, because
// paths are appended to it directly.
std::string DownloadService::customerReply(int com, const CustomerEntry& c, const std::string& base) const {
    if (auto it = c.overrides.find(com); it != c.overrides.end()) {
        return it->second;
    }
    std::string out;
    switch (com) {
    case 1:
        return "OK[N=" + c.name + "][E=" + c.email + "]";
    case 7:
        for (const std::string& id : c.manifest) {
            out += id + "\n";
        }
        return out;
    case 4:
        for (const PackageEntry& p : catalogue_.packages) {
            if (isReferenceId(p.id)) {
                out += base + referencePath(p.id) + "\n";
            }
        }
        return out;
    case 3:
        return base + "packages/";
    default: // 2
        // Lists the whole catalogue whatever the customer's manifest holds; the manifest is the
        // answer to 7.
        for (const PackageEntry& p : catalogue_.packages) {
            out += "[I=" + p.id + "][N=" + p.name + "][V=" + p.version + "][S=" + p.size + "]\n";
        }
        return out;
    }
}

void DownloadService::install(httplib::Server& server) {
    using Handler = void (DownloadService::*)(const httplib::Request&, httplib::Response&);
    // The library tries patterns in the order they were registered, and it sends HEAD requests to
    // these Get handlers too.
    auto route = [this, &server](const char* pattern, Handler handler) {
        server.Get(pattern, [this, handler](const httplib::Request& req, httplib::Response& res) {
            (this->*handler)(req, res);
        });
    };
    server.Get("/health",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("OK", kText); });
    route(R"(/dld_main\.php)", &DownloadService::customerScript);
    route(R"(/dld_maindl\.php)", &DownloadService::downloadScript);
    route(R"(/packages/([^/]+)\.qxp3)", &DownloadService::packageArchive);
    route(R"(/refs/([^/]+)\.qxp3)", &DownloadService::referenceArchive);
    // Has to stay last: it matches any path of two segments, so "/packages/x.qxp3" would end here
    // if this came before the archive routes.
    route(R"(/([^/]+)/([^/]+))", &DownloadService::publicFile);

    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // A body that a handler has set is kept, and 204 and 304 must not carry one.
            if (!res.body.empty() || res.status == 204 || res.status == 304) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            res.set_content("Error " + std::to_string(res.status) + "\n", kText);
            return httplib::Server::HandlerResponse::Handled;
        }));

    server.set_logger(
        [this](const httplib::Request& req, const httplib::Response& res) { logRequest(req, res); });
}

void DownloadService::customerScript(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("COM") || !req.has_param("EID")) {
        return fail(res, 400, "Missing parameter: COM and EID are required");
    }
    std::string comText = req.get_param_value("COM");
    int com = 0;
    // Text of any other length leaves com at 0, and a letter such as "A" gives 17; the list below
    // turns both away.
    if (comText.size() == 1) {
        com = comText[0] - '0';
    }
    if (com != 1 && com != 2 && com != 3 && com != 4 && com != 7) {
        return fail(res, 400, "Unknown request COM=" + comText);
    }
    std::string eid = req.get_param_value("EID");
    // An EID without the client prefix ends like an unknown key, with a null customer and the
    // refusal text.
    const CustomerEntry* c = eid.starts_with(options_.clientPrefix)
                                 ? catalogue_.customer(eid.substr(options_.clientPrefix.size()))
                                 : nullptr;
    // Comes before the reply is built, so a silent COM number gets neither its override nor its
    // faults.
    if (c && c->silent.contains(com)) {
        holdSilence(stopping_);
        return fail(res, 503, "No answer to COM=" + comText);
    }
    std::string reply = c ? customerReply(com, *c, baseUrl(req)) : kRefusal;
    const auto faulty = c ? c->faults.find(com) : std::map<int, std::string>::const_iterator{};
    if (c && faulty != c->faults.end()) {
        const Faults faults = parseRequestFaults(faulty->second);
        // The status wins over the cut: "get=500,cut=10" answers 500 and drops the reply.
        if (faults.getStatus != 0) {
            return fail(res, faults.getStatus,
                        "Status " + std::to_string(faults.getStatus) + " set for COM=" + comText);
        }
        if (faults.cutAfter) {
            return sendCut(res, std::move(reply), *faults.cutAfter);
        }
    }
    res.set_content(reply, kText);
}

void DownloadService::downloadScript(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("CR") || !req.has_param("DID")) {
        return fail(res, 400, "Missing parameter: CR and DID are required");
    }
    const CustomerEntry* c = catalogue_.customer(req.get_param_value("CR"));
    std::string id = req.get_param_value("DID");
    const PackageEntry* p = catalogue_.package(id);
    // An unknown key, an unknown package and a package outside the manifest share one answer, so
    // the client cannot tell which it was.
    if (!c || !p || std::find(c->manifest.begin(), c->manifest.end(), id) == c->manifest.end()) {
        return fail(res, 404, "No such package for this customer");
    }
    serveArchive(req, res, *p);
}

void DownloadService::packageArchive(const httplib::Request& req, httplib::Response& res) {
    const PackageEntry* p = catalogue_.package(req.matches[1].str());
    if (!p) {
        return fail(res, 404, "No such package");
    }
    serveArchive(req, res, *p);
}

void DownloadService::referenceArchive(const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1].str();
    // The URL lacks the identifier's first character, so a direct lookup is impossible. If two
    // identifiers differ in that character alone, the first in catalogue order is served.
    for (const PackageEntry& p : catalogue_.packages) {
        if (isReferenceId(p.id) && std::string_view(p.id).substr(1) == name) {
            return serveArchive(req, res, p);
        }
    }
    fail(res, 404, "No such reference");
}

void DownloadService::publicFile(const httplib::Request& req, httplib::Response& res) {
    if (req.matches[1].str() != options_.publicFolder) {
        return fail(res, 404, "Not found");
    }
    auto it = catalogue_.publicFiles.find(req.matches[2].str());
    // Missing contents mean 404 just for status 200; an entry with another status needs no
    // contents, as that status is answered below.
    if (it == catalogue_.publicFiles.end() || (it->second.status == 200 && !it->second.contents)) {
        return fail(res, 404, "Not found");
    }
    const PublicFileEntry& file = it->second;
    if (file.status != 200) {
        return fail(res, file.status, "Status " + std::to_string(file.status) + " set for " + it->first);
    }
    res.set_content(*file.contents, "text/plain; charset=" + charsetOf(file));
}

std::map<std::string, std::string> prepareArchives(const std::string& catalogueFolder,
                                                   const Catalogue& catalogue,
                                                   const std::string& workFolder) {
    std::map<std::string, std::string> archives;
    for (const PackageEntry& p : catalogue.packages) {
        // "folder:src/a" gives "src/a". An "archive:" source is served from where it lies, while a
        // folder is packed first and its path replaced by the new archive's.
        std::string rel = p.source.substr(p.source.find(':') + 1);
        std::string path = catalogueFolder + "/" + rel;
        if (p.source.starts_with("folder:")) {
            std::string archive = workFolder + "/" + archiveFileName(p.id);
            packFolder(path, archive);
            path = archive;
        }
        archives[p.id] = path;
    }
    return archives;
}

std::string referencePath(std::string_view id) {
    return "refs/" + archiveFileName(id.substr(1));
}

} // namespace km::service
