// The routes of the reference download service: customer script, download
// script, package and reference archives, public files and /health.
#pragma once

#include "tools/download_service/catalogue.h"

#include <atomic>
#include <map>
#include <string>
#include <string_view>

namespace httplib {
class Server;
}

namespace km::service {

struct ServiceOptions {
    std::string publicFolder;
    std::string clientPrefix;
};

class DownloadService {
public:
    // `archives`: package identifier -> archive file on disk.
    DownloadService(Catalogue catalogue, std::map<std::string, std::string> archives, ServiceOptions options);

    // Registers every route and the request log on `server`.
    void install(httplib::Server& server);
    // Makes running archive transfers end at their next chunk.
    void stop() { stopping_ = true; }

private:
    std::string customerReply(int com, const CustomerEntry& customer, const std::string& base) const;

    Catalogue catalogue_;
    std::map<std::string, std::string> archives_;
    ServiceOptions options_;
    std::atomic<bool> stopping_{false};
};

// Packs every "folder:" source into `workFolder` and returns the archive of
// every package. Throws CatalogueError / FileError.
std::map<std::string, std::string> prepareArchives(const std::string& catalogueFolder,
                                                   const Catalogue& catalogue, const std::string& workFolder);

// The request target with the customer key hidden: EID keeps only the client
// prefix, CR shows nothing of the key.
std::string maskedTarget(std::string_view target, std::string_view clientPrefix);

// The reference URL path of a package: "refs/" + identifier without its first
// character + ".qxp3".
std::string referencePath(std::string_view id);

} // namespace km::service
