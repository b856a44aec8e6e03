// One run of the command line against the core, in the window's order: the
// session's local start-up and service thread, the start-up checks, the
// connect. Ends like the window's close: the thread stopped, the log closed,
// the lock released.
#pragma once

#include "cli/event_output.h"
#include "session/connect_flow.h"
#include "session/manager_services.h"
#include "session/manager_session.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace km {
struct OfflineCatalogue;
class IniFile;
class TqdDLThread;
} // namespace km

namespace km::cli {

// A row of the connect, as the window would show it.
struct ListedRow {
    int index = 0;
    int catalogueState = kNotInstalled;
    std::string title; // name + " (" + version + ") " + size, as the window shows it
    std::string size;
};

class CliSession {
public:
    CliSession(ManagerServices& services, EventOutput& output);
    ~CliSession();
    CliSession(const CliSession&) = delete;
    CliSession& operator=(const CliSession&) = delete;

    // Start-up steps up to the system link, the remembered key taken. Throws
    // AnotherInstanceRunning, FileError, IoError, SideFileError.
    void startLocal();

    // The service thread, the version and status fetches and their checks;
    // then, unless the status itself is to be reported, the first-run notice.
    // Returns kExitService when the service is unavailable or offers a newer
    // manager (and says so); kExitOk otherwise.
    int startService(bool reportStatus);

    // With release keys pinned: the maker's signed list fetched and checked
    // (nothing recorded), its line reported; kExitService, said as an error,
    // when it is refused. kExitOk without keys.
    int reportReleaseStatus();

    // Connects with the key text; reports the login and every row. Returns
    // kExitService after a refused login or a catalogue that could not be
    // fetched (said as an error). Throws what the connect throws.
    // `summary`: the rows are followed by the line that sums them up.
    int connect(const std::string& keyText, bool summary = true);

    // A run without the service: the service thread alone, which sends no request.
    void startOffline();
    // The rows of a portable folder's catalogue against the installation
    // record, reported as a connect's are. Throws FileError.
    // `releases`: the folder's signed list, which then proves each archive.
    void listFolder(const OfflineCatalogue& catalogue, const std::string& folder,
                    std::optional<SignedReleases> releases = std::nullopt);

    const std::string& rememberedKey() const { return rememberedKey_; }
    TqdDLThread& thread() { return *session_.thread(); }
    const std::vector<ListedRow>& rows() const { return rows_; }
    const ConnectResult& connectResult() const { return connectResult_; }
    ManagerServices& services() { return services_; }

private:
    void reportRows(bool summary);

    ManagerServices& services_;
    EventOutput& output_;
    ManagerSession session_;
    CatalogueContext catalogue_;
    std::unique_ptr<IniFile> ilog_;
    std::string rememberedKey_;
    std::vector<ListedRow> rows_;
    ConnectResult connectResult_;
    bool connected_ = false;
    // What the listing's summary tells the user to run.
    std::string installCommand_ = "korvane-manager-cli install --all";
};

// The size text of a row title made of name + " (" + version + ") " + size.
std::string sizeFromTitle(const std::string& title, const std::string& name, const std::string& version);

} // namespace km::cli
