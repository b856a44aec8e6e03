// The start-up checks both front ends make before a connect: is the download
// service available, and does it offer a newer manager than this one.
#pragma once

#include "session/connect_flow.h"
#include "session/service_requests.h"

#include <optional>
#include <string>
#include <string_view>

namespace km {

inline constexpr const char* kNewVersionMessage =
    "A new version of KorvaneManager is available. Click OK to download the new version.";

// True only when `serverVersion` names a version (readVersionNumbers) greater
// than `programVersion`; a text that names none is no answer, and no newer manager.
bool isServerVersionNewer(std::string_view programVersion, std::string_view serverVersion);

// The two answers fetched during the start-up.
struct ServiceAnswers {
    TextReply curVersion = TextReply::of({});   // "installer.ver"
    TextReply serverStatus = TextReply::of({}); // "status.txt"
};

// Logs "Checking version.", fetches the newest manager version, logs
// "Checking server status.", fetches the service status. The window takes a
// failed fetch's text() ("ERROR: " + message) for the answer.
ServiceAnswers fetchServiceAnswers(TextFetcher& fetcher, const Endpoints& endpoints);

// After the status and version checks passed: on a first run the notice of
// "install.txt" to show; otherwise "messages.txt" is fetched (its lines have
// no use yet) and there is nothing to show.
std::optional<std::string> fetchStartNotice(TextFetcher& fetcher, const Endpoints& endpoints, bool firstRun);

} // namespace km
