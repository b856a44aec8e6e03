#include "cli/folder_commands.h"

#include "cli/exit_codes.h"
#include "cli/release_report.h"
#include "install/archive_sha256.h"
#include "local/disk_space.h"
#include "local/file_io.h"
#include "local/ini_file.h"
#include "local/install_record.h"
#include "local/offline_catalogue.h"
#include "local/version_numbers.h"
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
                                 const std::string& description) {
    OfflinePackage p;
    p.id = entry.dName;
    p.name = entry.ProductName;
    p.version = entry.Version;
    p.size = row.size;
    p.archiveSize = entry.ArchiveSize;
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

// What a download killed while it placed an archive left: of the candidates,
// the one the archive on disk is goes back among the packages. True when
// there was such a thing to settle.
bool settlePlacing(OfflineCatalogue& catalogue, const std::string& folder) {
    if (catalogue.placing.empty())
        return false;
    for (OfflinePackage& candidate : catalogue.placing) {
        if (!catalogue.find(candidate.id) && holdsArchive(folder, candidate)) {
            catalogue.put(std::move(candidate));
            break;
        }
    }
    catalogue.placing.clear();
    return true;
}

std::function<void(FolderStage, const std::string&)>& folderObserver() {
    static std::function<void(FolderStage, const std::string&)> hook;
    return hook;
}

void observe(FolderStage stage, const std::string& id) {
    if (folderObserver())
        folderObserver()(stage, id);
}

} // namespace

void observeFolderDownloads(std::function<void(FolderStage, const std::string& id)> hook) {
    folderObserver() = std::move(hook);
}

CommandOutcome runDownload(CliSession& session, EventOutput& output, const CliRequest& request) {
    CommandOutcome outcome;
    const std::string folder = offlineFolderOf(request.to);
    if (!makeDirs(folder)) {
        output.error("Cannot create the download folder \"" + folder + "\"");
        outcome.exitCode = kExitUsage;
        return outcome;
    }
    OfflineCatalogue catalogue = readOfflineCatalogueIfAny(folder);
    // The catalogue comes before any archive, and names what the folder holds
    // when a killed download left an archive being placed.
    if (settlePlacing(catalogue, folder) || !pathExists(offlineCataloguePath(folder)))
        writeOfflineCatalogue(folder, catalogue);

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
    // On the service thread, around each archive's rename: the catalogue
    // first names both what the folder holds under that name and what comes,
    // then only what came. A kill at any moment leaves it naming what is there.
    thread.Plan.placing = [&](int index) {
        const TqdDownload& entry = thread.Downloads[static_cast<std::size_t>(index)];
        const auto row =
            std::find_if(rows.begin(), rows.end(), [&](const ListedRow& r) { return r.index == index; });
        OfflineCatalogue before = catalogue;
        catalogue.beginPlacing(
            downloadedPackage(entry, *row, descriptions.at(static_cast<std::size_t>(index))));
        try {
            writeOfflineCatalogue(folder, catalogue);
        } catch (const FileError&) {
            catalogue = std::move(before); // the file, and the archive, stay as they were
            throw;
        }
        observe(FolderStage::Placing, entry.dName);
    };
    thread.Plan.placed = [&](int index) {
        const std::string& id = thread.Downloads[static_cast<std::size_t>(index)].dName;
        observe(FolderStage::Placed, id);
        catalogue.endPlacing();
        writeOfflineCatalogue(folder, catalogue);
        observe(FolderStage::Listed, id);
    };
    std::vector<std::string> unvouched;
    output.summary(packages->empty()
                       ? "Nothing to download: the folder \"" + folder + "\" holds every package asked for."
                       : "Downloading " + std::to_string(packages->size()) +
                             (packages->size() == 1 ? " package" : " packages") + " into \"" + folder +
                             "\".");
    RunEnds ends;
    ends.completedWord = kStateDownloaded;
    ends.downloadOnly = true;
    ends.completed = [&](int index) {
        const TqdDownload& entry = thread.Downloads[static_cast<std::size_t>(index)];
        if (!entry.ArchiveVouched && !entry.Release.required)
            unvouched.push_back(entry.dName);
    };
    followRun(thread, output, *packages, session.services().folders.logPath(), outcome, ends);
    // The hooks see this call's catalogue.
    thread.Plan.placing = nullptr;
    thread.Plan.placed = nullptr;
    for (const std::string& id : unvouched)
        output.message("Unvouched archive [" + id +
                       "]: the service sent no checksum; the SHA-256 in the folder's catalogue was computed "
                       "here");
    return outcome;
}

CommandOutcome runFromFolder(CliSession& session, EventOutput& output, const CliRequest& request) {
    session.startLocal();
    const std::string folder = offlineFolderOf(request.from);
    OfflineCatalogue catalogue = readOfflineCatalogue(folder);
    // The folder may be read-only here: what a killed download left is settled in memory.
    settlePlacing(catalogue, folder);
    ManagerServices& services = session.services();
    std::optional<SignedReleases> releases;
    if (!services.endpoints.releaseKeys.empty()) {
        try {
            releases = folderReleases(folder, services.endpoints.releaseKeys, services.folders.data);
        } catch (const ReleaseListRefused& refused) {
            output.error(refused.what());
            CommandOutcome refusedOutcome;
            refusedOutcome.exitCode = kExitUsage;
            return refusedOutcome;
        }
    }
    session.startOffline();
    session.listFolder(catalogue, folder, std::move(releases));
    if (request.command == Command::List)
        return {};

    TqdDLThread& thread = session.thread();
    for (const ListedRow& row : session.rows()) {
        TqdDownload& entry = thread.Downloads[static_cast<std::size_t>(row.index)];
        const OfflinePackage* package = catalogue.find(entry.dName);
        // Reading the catalogue proved that every row names one of its packages.
        if (!package)
            throw OfflineCatalogueError("No package " + entry.dName + " in the offline catalogue of \"" +
                                        folder + "\"");
        entry.ArchiveSha256 = package->sha256;
        entry.ArchiveSize = package->archiveSize;
        entry.ArchiveVouched = package->vouched;
    }
    if (!request.allowDowngrade)
        refuseDowngrades(session);
    thread.Plan = RunPlan{RunPlan::Mode::InstallFromFolder, folder, -1};
    if (request.trustUnvouched)
        output.message(
            "--trust-unvouched is no longer needed and is ignored: the folder's catalogue (and, where "
            "the maker signs releases, the signed list) proves each archive");
    return runInstall(session, output, request);
}

} // namespace km::cli
