#include "cli/folder_commands.h"

#include "cli/downgrade_guard.h"
#include "cli/exit_codes.h"
#include "cli/release_report.h"
#include "install/archive_sha256.h"
#include "local/disk_space.h"
#include "local/file_io.h"
#include "local/ini_file.h"
#include "local/install_record.h"
#include "local/offline_catalogue.h"
#include "transfer/run_control.h"
#include "transfer/service_thread.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace km::cli {

namespace {

// The folder holds this very archive: the size and SHA-256 its catalogue names.
bool holdsArchive(const std::string& folder, const OfflinePackage& package) {
    const std::string path = offlineArchivePath(folder, package.id);
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || !fileExists(path) || static_cast<std::int64_t>(size) != package.archiveSize)
        return false;
    try {
        const Sha256Digest digest = sha256OfFile(path);
        return hexText(digest.data(), digest.size()) == package.sha256;
    } catch (const FileError&) {
        return false;
    }
}

// The rows as the folder sees them: new when it lacks the package, up to
// date when it holds the offered version's archive, update otherwise.
std::vector<ListedRow> rowsAgainstFolder(const std::vector<ListedRow>& rows, const DownloadTable& table,
                                         const OfflineCatalogue& catalogue, const std::string& folder) {
    std::vector<ListedRow> seen = rows;
    for (ListedRow& row : seen) {
        const TqdDownload& entry = table[static_cast<std::size_t>(row.index)];
        const OfflinePackage* held = catalogue.find(entry.dName);
        if (!held)
            row.catalogueState = kNotInstalled;
        else if (held->version == entry.Version && holdsArchive(folder, *held))
            row.catalogueState = kThisVersionInstalled;
        else
            row.catalogueState = kOtherVersionInstalled;
    }
    return seen;
}

OfflinePackage downloadedPackage(const TqdDownload& entry, const ListedRow& row,
                                 const std::string& description, const std::string& folder) {
    OfflinePackage p;
    p.id = entry.dName;
    p.name = entry.ProductName;
    p.version = entry.Version;
    p.size = row.size;
    std::error_code error;
    p.archiveSize =
        static_cast<std::int64_t>(std::filesystem::file_size(offlineArchivePath(folder, entry.dName), error));
    if (error)
        throw FileError("Cannot open file", offlineArchivePath(folder, entry.dName), error.value());
    p.sha256 = entry.ArchiveSha256;
    p.vouched = entry.ArchiveVouched;
    p.manifestLine = entry.dName;
    p.descriptionLine = description;
    p.date = utcTimestampNow();
    return p;
}

// Entries whose folder version is older than the recorded one fail in the
// run with the line that says so.
void refuseDowngrades(CliSession& session) {
    TqdDLThread& thread = session.thread();
    const IniFile record(session.services().folders.installRecordPath());
    for (const ListedRow& row : session.rows()) {
        TqdDownload& entry = thread.Downloads[static_cast<std::size_t>(row.index)];
        const std::string installed = record.readString(kRecordPackages, entry.dName);
        if (installed.empty() || compareVersionNumbers(entry.Version, installed).value_or(0) >= 0)
            continue;
        entry.Refusal = "Not installed [" + entry.dName + "] " + entry.Version +
                        ": older than the installed " + installed + "; give --allow-downgrade to install it";
    }
}

} // namespace

CommandOutcome runDownload(CliSession& session, EventOutput& output, const CliRequest& request) {
    CommandOutcome outcome;
    const std::string& folder = request.to;
    if (!makeDirs(folder)) {
        output.error("Cannot create the download folder \"" + folder + "\"");
        outcome.exitCode = kExitUsage;
        return outcome;
    }
    OfflineCatalogue catalogue = readOfflineCatalogueIfAny(folder);

    TqdDLThread& thread = session.thread();
    const std::vector<ListedRow> rows =
        rowsAgainstFolder(session.rows(), thread.Downloads, catalogue, folder);
    const std::optional<std::vector<RunPackage>> packages =
        chooseAsked(request, rows, thread.Downloads, output, outcome);
    if (!packages)
        return outcome;

    // The maker's list travels with the archives, for the computer that installs them.
    if (const std::optional<SignedReleases>& releases = session.connectResult().releases)
        copyReleasesInto(folder, *releases);
    thread.Plan = RunPlan{RunPlan::Mode::DownloadOnly, folder, fileSizeLimit(folder)};
    const std::vector<std::string>& descriptions = session.connectResult().descriptions;
    std::vector<std::string> unvouched;
    output.summary(packages->empty()
                       ? "Nothing to download: the folder \"" + folder + "\" holds every package asked for."
                       : "Downloading " + std::to_string(packages->size()) +
                             (packages->size() == 1 ? " package" : " packages") + " into \"" + folder +
                             "\".");
    RunEnds ends;
    ends.completedWord = kStateDownloaded;
    ends.downloadOnly = true;
    // Written after every archive: an interrupted download leaves the folder
    // usable for what it finished.
    ends.completed = [&](int index) {
        const TqdDownload& entry = thread.Downloads[static_cast<std::size_t>(index)];
        const auto row =
            std::find_if(rows.begin(), rows.end(), [&](const ListedRow& r) { return r.index == index; });
        catalogue.put(
            downloadedPackage(entry, *row, descriptions.at(static_cast<std::size_t>(index)), folder));
        writeOfflineCatalogue(folder, catalogue);
        if (!entry.ArchiveVouched && !entry.Release.required)
            unvouched.push_back(entry.dName);
    };
    followRun(thread, output, *packages, session.services().folders.logPath(), outcome, ends);
    // A folder of up-to-date archives gets its catalogue too.
    if (!pathExists(offlineCataloguePath(folder)))
        writeOfflineCatalogue(folder, catalogue);
    for (const std::string& id : unvouched)
        output.message("Unvouched archive [" + id +
                       "]: the service sent no checksum; the SHA-256 in the folder's catalogue was computed "
                       "here");
    return outcome;
}

CommandOutcome runFromFolder(CliSession& session, EventOutput& output, const CliRequest& request) {
    session.startLocal();
    const OfflineCatalogue catalogue = readOfflineCatalogue(request.from);
    ManagerServices& services = session.services();
    std::optional<SignedReleases> releases;
    if (!services.endpoints.releaseKeys.empty()) {
        try {
            releases = folderReleases(request.from, services.endpoints.releaseKeys, services.folders.data);
        } catch (const ReleaseListRefused& refused) {
            output.error(refused.what());
            CommandOutcome refusedOutcome;
            refusedOutcome.exitCode = kExitUsage;
            return refusedOutcome;
        }
    }
    session.startOffline();
    session.listFolder(catalogue, request.from, std::move(releases));
    if (request.command == Command::List)
        return {};

    TqdDLThread& thread = session.thread();
    for (const ListedRow& row : session.rows()) {
        TqdDownload& entry = thread.Downloads[static_cast<std::size_t>(row.index)];
        const OfflinePackage* package = catalogue.find(entry.dName);
        entry.ArchiveSha256 = package->sha256;
        entry.ArchiveVouched = package->vouched;
    }
    if (!request.allowDowngrade)
        refuseDowngrades(session);
    thread.Plan = RunPlan{RunPlan::Mode::InstallFromFolder, request.from, -1};
    if (request.trustUnvouched)
        output.message(
            "--trust-unvouched is no longer needed and is ignored: the folder's catalogue (and, where "
            "the maker signs releases, the signed list) proves each archive");
    return runInstall(session, output, request);
}

} // namespace km::cli
