#include "cli/cli_session.h"

#include "cli/exit_codes.h"
#include "cli/listing_cache.h"
#include "cli/release_report.h"
#include "cli/terminal_text.h"
#include "local/escaped_text.h"
#include "local/ini_file.h"
#include "local/offline_catalogue.h"
#include "local/settings.h"
#include "local/version_numbers.h"
#include "session/customer_connect.h"
#include "session/key_store_worker.h"
#include "session/release_fetch.h"
#include "session/service_thread_fetcher.h"
#include "session/version_check.h"
#include "transfer/service_thread.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace km::cli {

namespace {

// The command line's side of a connect: no controls, only the rows kept.
class CliConnectView final : public ConnectView {
public:
    // The view keeps references, so the vector and the string must live at least as long as it
    // does.
    explicit CliConnectView(std::vector<ListedRow>& rows, std::string& customer)
        : rows_(rows), customer_(customer) {}

    void showStatus(const std::string&) override {}
    void showCustomer(const std::string& text) override { customer_ = text; }
    void suspendRows() override {}
    void resumeRows() override {}
    void createRow(int index, int catalogueState, const std::string& title) override {
        // The size stays empty here; connect cuts it out of the title once all rows are in.
        rows_.push_back({index, catalogueState, title, {}});
    }

private:
    std::vector<ListedRow>& rows_;
    std::string& customer_;
};

// The command line's side of the start-up: the key kept, a BQ6 failure said.
class CliStartupView final : public StartupView {
public:
    CliStartupView(std::string& rememberedKey, EventOutput& output)
        : rememberedKey_(rememberedKey), output_(output) {}

    void putRememberedKey(const std::string& key) override { rememberedKey_ = key; }
    void reportBq6Failure(const std::string& message) override { output_.error(message); }
    void reportLibraryRecovery(const std::string& message) override { output_.message(message); }

private:
    std::string& rememberedKey_;
    EventOutput& output_;
};

} // namespace

// Name "Piano" and version "1.2" turn the title "Piano (1.2) 300 MB" into "300 MB". A title with
// any other beginning gives an empty string.
std::string sizeFromTitle(const std::string& title, const std::string& name, const std::string& version) {
    const std::string head = name + " (" + version + ") ";
    return title.starts_with(head) ? title.substr(head.size()) : std::string();
}

CliSession::CliSession(ManagerServices& services, EventOutput& output)
    : services_(services), output_(output), session_(services) {}

CliSession::~CliSession() {
    // Unlike the window's close, the command waits for the thread before the
    // log closes: the process ends right after, and the thread may still write.
    session_.stopThread();
    // Without a connect attempt there is no wait for the key store; with one, the wait is limited
    // by the lookup timeout.
    if (connected_)
        waitForRememberedKeys(services_.keyLookupTimeout);
    session_.closeLog();
}

void CliSession::startLocal() {
    catalogue_ = CatalogueContext{};
    catalogue_.endpoints = services_.endpoints;
    CliStartupView view(rememberedKey_, output_);
    session_.startLocal(view);
}

int CliSession::startService(bool reportStatus) {
    CliStartupView view(rememberedKey_, output_);
    const ServiceAnswers answers = session_.startService(view);
    ServiceThreadFetcher fetcher(thread());

    const std::string status = answers.serverStatus.text();
    const bool available = isServiceAvailable(status);
    // Unlike the window, which goes on without an answer, the command line
    // says what happened and stops.
    std::optional<std::string> newestVersion;
    if (!answers.curVersion.failed())
        if (const std::optional<VersionNumbers> version = readVersionNumbers(answers.curVersion.reply()))
            newestVersion = version->text;
    const bool newer = newestVersion && isServerVersionNewer(settings::kProgramVersion, *newestVersion);
    if (reportStatus)
        output_.status(status, newestVersion, newer);
    if (!available) {
        if (!reportStatus)
            output_.error(status);
        return kExitService;
    }
    if (!newestVersion) {
        output_.error("Cannot check the manager version: " +
                      (answers.curVersion.failed() ? answers.curVersion.error()
                                                   : "the service's installer.ver names no version [" +
                                                         escapedExcerpt(answers.curVersion.reply()) + "]"));
        return kExitService;
    }
    if (newer) {
        output_.error("A new version of KorvaneManager is available. Download it from " +
                      settings::newVersionPage());
        return kExitService;
    }
    if (reportStatus)
        return kExitOk;
    // The first-run greeting is written for the window ("press Connect"):
    // fetched as the window fetches it, and passed on to scripts only.
    if (auto notice = fetchStartNotice(fetcher, services_.endpoints, services_.folders.firstRun);
        notice && output_.json())
        output_.notice(*notice);
    return kExitOk;
}

int CliSession::reportReleaseStatus() {
    ServiceThreadFetcher fetcher(thread());
    try {
        if (const std::optional<SignedReleases> releases =
                fetchSignedReleases(fetcher, catalogue_, services_.folders.data))
            reportReleases(output_, *releases);
    } catch (const ReleaseListRefused& refused) {
        output_.error(refused.what());
        return kExitService;
    }
    return kExitOk;
}

int CliSession::connect(const std::string& keyText, bool summary) {
    ServiceThreadFetcher fetcher(thread());
    std::string customer;
    CliConnectView view(rows_, customer);
    connected_ = true;
    connectResult_ =
        connectCustomer({{catalogue_, services_.folders, fetcher, view, thread().Downloads, ilog_},
                         thread().dldCancel,
                         services_.credentials,
                         [this] { rows_.clear(); }},
                        keyText);
    output_.login(connectResult_.loggedIn, customer);
    if (!connectResult_.loggedIn)
        return kExitService;
    if (!connectResult_.completed()) {
        // Nothing could be checked: no rows, and no summary that says otherwise.
        output_.error(connectResult_.failure);
        return kExitService;
    }
    if (connectResult_.releases)
        reportReleases(output_, *connectResult_.releases);
    reportRows(summary);
    return kExitOk;
}

void CliSession::startOffline() {
    session_.startThread();
}

void CliSession::listFolder(const OfflineCatalogue& catalogue, const std::string& folder,
                            std::optional<SignedReleases> releases) {
    // Nothing of a portable folder's listing is fetched.
    class NoFetches final : public TextFetcher {
    public:
        TextReply fetch(const std::string&) override {
            return TextReply::failure("no request without the service");
        }
    } fetcher;
    std::vector<std::string> manifest;
    std::vector<std::string> descriptions;
    for (const OfflinePackage& package : catalogue.packages) {
        manifest.push_back(package.manifestLine);
        descriptions.push_back(package.descriptionLine);
    }
    std::string customer;
    CliConnectView view(rows_, customer);
    connectResult_ = listCatalogue({catalogue_, services_.folders, fetcher, view, thread().Downloads, ilog_},
                                   manifestForThisComputer(manifest, services_.folders.aaxHostPresent),
                                   descriptions, std::move(releases));
    if (connectResult_.releases)
        reportReleases(output_, *connectResult_.releases);
    installCommand_ = "korvane-manager-cli install --from \"" + folder + "\" --all";
    reportRows(true);
}

void CliSession::reportRows(bool summary) {
    std::vector<std::string> ids;
    for (ListedRow& row : rows_) {
        const TqdDownload& entry = thread().Downloads[static_cast<std::size_t>(row.index)];
        row.size = sizeFromTitle(row.title, entry.ProductName, entry.Version);
        output_.row({entry.dName, entry.ProductName, entry.Version, row.size, rowState(row.catalogueState)});
        ids.push_back(entry.dName);
    }
    rememberListedIds(listingCachePath(services_.folders.home, std::getenv("XDG_CACHE_HOME")), ids);
    if (!summary)
        return;
    // The window's summary speaks of its button; a terminal user types a command.
    const ConnectCounts& counts = connectResult_.counts;
    output_.summary(listSummary(counts.installs, counts.updates, counts.dropped, installCommand_));
}

} // namespace km::cli
