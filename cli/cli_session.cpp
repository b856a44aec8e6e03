#include "cli/cli_session.h"

#include "catalogue/customer_connect.h"
#include "catalogue/key_store_worker.h"
#include "catalogue/remembered_key.h"
#include "catalogue/service_thread_fetcher.h"
#include "catalogue/version_check.h"
#include "cli/exit_codes.h"
#include "local/activity_log.h"
#include "local/ini_file.h"
#include "local/settings.h"
#include "local/startup_steps.h"
#include "transfer/service_thread.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace km::cli {

namespace {

// What a failed text fetch's reply begins with.
constexpr const char* kFetchErrorPrefix = "ERROR: ";

// The command line's side of a connect: no controls, only the rows kept.
class CliConnectView final : public ConnectView {
public:
    explicit CliConnectView(std::vector<ListedRow>& rows, std::string& customer)
        : rows_(rows), customer_(customer) {}

    void showStatus(const std::string&) override {}
    void showCustomer(const std::string& text) override { customer_ = text; }
    void suspendRows() override {}
    void resumeRows() override {}
    void createRow(int index, int catalogueState, const std::string& title) override {
        rows_.push_back({index, catalogueState, title, {}});
    }

private:
    std::vector<ListedRow>& rows_;
    std::string& customer_;
};

} // namespace

std::string sizeFromTitle(const std::string& title, const std::string& name, const std::string& version) {
    const std::string head = name + " (" + version + ") ";
    return title.starts_with(head) ? title.substr(head.size()) : std::string();
}

CliSession::CliSession(ManagerServices& services, EventOutput& output)
    : services_(services), output_(output) {}

CliSession::~CliSession() {
    if (thread_) {
        // Unlike the window's close, the command waits for the thread: the
        // process ends right after, and the thread may still write the record.
        thread_->ServiceStop = true;
        thread_->dldCancel = true;
        thread_->waitForEnd(std::chrono::seconds(10));
    }
    if (connected_)
        waitForRememberedKeys(services_.keyLookupTimeout);
    try {
        programLog().close();
    } catch (const IoError&) {
        // Nothing is left to tell it to; the program is ending.
    }
}

void CliSession::startLocal() {
    Folders& folders = services_.folders;
    catalogue_ = CatalogueContext{};
    catalogue_.endpoints = services_.endpoints;

    lock_ = beginStartup(folders);

    DLLog("Checking history.");
    if (services_.credentials)
        rememberedKey_ = takeRememberedKey(*services_.credentials, folders.installRecordPath(),
                                           services_.keyLookupTimeout);
    DLLog("Collecting system data.");
    prepareSideFiles(folders, [this](const std::string& bq6Failure) { output_.error(bq6Failure); });
}

int CliSession::startService(bool reportStatus) {
    DLLog("Starting service thread.");
    thread_ = TqdDLThread::start(services_.folders, programLog(), *services_.privileged);
    ServiceThreadFetcher fetcher(*thread_);
    const ServiceAnswers answers = fetchServiceAnswers(fetcher, services_.endpoints);
    DLLog("Initialization Complete.");

    const bool available = isServiceAvailable(answers.serverStatus);
    // Unlike the window, which takes a failed fetch's text for a version (and
    // so for a newer manager), the command line says what happened.
    std::optional<std::string> newestVersion;
    if (!isFetchError(answers.curVersion))
        newestVersion = answers.curVersion;
    const bool newer = newestVersion && isServerVersionNewer(settings::kProgramVersion, *newestVersion);
    if (reportStatus)
        output_.status(answers.serverStatus, newestVersion, newer);
    if (!available) {
        if (!reportStatus)
            output_.error(answers.serverStatus);
        return kExitService;
    }
    if (!newestVersion) {
        output_.error("Cannot check the manager version: " +
                      answers.curVersion.substr(std::string_view(kFetchErrorPrefix).size()));
        return kExitService;
    }
    if (newer) {
        output_.error("A new version of KorvaneManager is available. Download it from " +
                      settings::newVersionPage());
        return kExitService;
    }
    if (reportStatus)
        return kExitOk;
    if (auto notice = fetchStartNotice(fetcher, services_.endpoints, services_.folders.firstRun))
        output_.notice(*notice);
    return kExitOk;
}

int CliSession::connect(const std::string& keyText) {
    ServiceThreadFetcher fetcher(*thread_);
    std::string customer;
    CliConnectView view(rows_, customer);
    connected_ = true;
    connectResult_ =
        connectCustomer({{catalogue_, services_.folders, fetcher, view, thread_->Downloads, ilog_},
                         thread_->dldCancel,
                         services_.credentials,
                         [this] { rows_.clear(); }},
                        keyText);
    output_.login(connectResult_.loggedIn, customer);
    if (!connectResult_.loggedIn)
        return kExitService;

    for (ListedRow& row : rows_) {
        const TqdDownload& entry = thread_->Downloads[static_cast<std::size_t>(row.index)];
        row.size = sizeFromTitle(row.title, entry.ProductName, entry.Version);
        output_.row({entry.dName, entry.ProductName, entry.Version, row.size, rowState(row.catalogueState)});
    }
    output_.summary(connectResult_.summary);
    return kExitOk;
}

} // namespace km::cli
