#include "transfer/install_run.h"

#include "install/package_installer.h"
#include "install/package_kind.h"
#include "install/staged_archive.h"
#include "local/disk_space.h"
#include "local/file_io.h"
#include "local/ini_file.h"
#include "local/install_record.h"
#include "transfer/archive_digest.h"
#include "transfer/delta_update.h"
#include "transfer/package_download.h"
#include "transfer/partial_download.h"
#include "transfer/service_thread.h"

#include <optional>
#include <thread>

namespace km {

namespace {

constexpr auto kEntryPause = std::chrono::milliseconds(10);

bool fetchesFromReferences(std::string_view dName) {
    return kindOf(dName).reference;
}

} // namespace

InstallRun::InstallRun(TqdDLThread& thread, HttpClient& http, InstallContext context)
    : thread_(thread), http_(http), ctx_(context) {}

void InstallRun::report(const std::string& line, bool errorFirst) {
    if (errorFirst)
        thread_.AddError(line);
    ctx_.log.write(line);
    if (!errorFirst)
        thread_.AddError(line);
}

bool InstallRun::install(const std::string& name) {
    return PackageInstaller(ctx_).installStaged(name);
}

void InstallRun::installAndRecord(TqdDownload& entry, IniFile& record) {
    if (install(entry.dName)) {
        record.writeString(kRecordPackages, entry.dName, entry.Version);
        record.updateFile();
        entry.dState = kCompleted;
    } else {
        entry.dState = kFailed;
    }
}

void InstallRun::run() {
    std::optional<IniFile> record;
    int current = -1;
    try {
        // Writes of the record, the notes and the side files that a kill cut short.
        for (const std::string* folder : {&ctx_.folders.data, &ctx_.folders.installer, &ctx_.folders.staging})
            removeOwnTempFiles(*folder);
        record.emplace(ctx_.folders.installRecordPath());
        thread_.Errors.clear();
        for (int i = 0; i < kTableSize; ++i) {
            current = i;
            if (handleEntry(i, *record) == Next::Stop)
                break;
        }
    } catch (...) {
        // The run cannot go on safely (a file could not be written): the
        // entry in hand fails; the loop logs the error and ends the run with -1.
        if (current >= 0) {
            std::atomic<int>& state = thread_.Downloads[static_cast<std::size_t>(current)].dState;
            if (state == kDownloading || state == kInstalling)
                state = kFailed;
        }
        thread_.dldActive = false;
        thread_.dldMax = 0;
        thread_.dldCurrent = 0;
        if (record) {
            try {
                record->updateFile();
            } catch (...) {
                // The first error is the one worth logging.
            }
        }
        throw;
    }
    // Partials that no offered package can resume would stay until Uninstall.
    dropUnusablePartials(ctx_.folders.staging, thread_.Downloads, true);
    thread_.dldCommand = kCommandRunFinished;
    record->updateFile();
}

InstallRun::Next InstallRun::handleEntry(int index, IniFile& record) {
    TqdDLThread& t = thread_;
    TqdDownload& entry = t.Downloads[static_cast<std::size_t>(index)];
    t.dldMax = 0;
    t.dldCurrent = 0;
    if (!entry.InUse)
        return Next::Stop;
    if (choiceOf(entry) > kChoiceInstall)
        return Next::Continue;
    if (t.dldCancel)
        return Next::Stop;

    const std::string name = entry.dName;
    if (!isPlainPackageName(name)) {
        entry.dState = kFailed;
        report("Invalid package name [" + name + "]", false);
        return Next::Continue;
    }
    const std::string archivePath = stagedArchivePath(ctx_.folders, name);

    // Cached re-install: this very version is installed and its archive is at hand.
    if (entry.Installed && fileExists(archivePath)) {
        entry.dState = kInstalling;
        entry.dState = install(name) ? kCompleted : kFailed;
        return Next::Continue;
    }

    const bool checked = !fetchesFromReferences(name);
    HttpReply head;
    int code = 0;
    bool available = true;
    std::string headFailure; // the client's reason when the HEAD raised
    if (checked) {
        ctx_.log.write("Verifying " + name);
        try {
            head = http_.headReply(entry.URL);
            code = head.code;
        } catch (const std::exception& error) {
            code = 0;
            headFailure = error.what();
        }
        available = code == 200;
    }
    t.dldOK = available;

    if (!available) {
        entry.dState = kFailed;
        const std::string line = "File unavailable [" + name + "] Code:" + std::to_string(code);
        if (headFailure.empty()) {
            report(line, false);
        } else {
            // Code 0 alone does not say why; the reason is the next line.
            ctx_.log.write(line);
            ctx_.log.write(headFailure);
            // One addition, so that no reader sees the line without its reason.
            t.AddError(line + "\r\n" + headFailure);
        }
    } else if (fetchAndInstall(index, checked ? &head : nullptr, record) == Fetch::TransferFailed) {
        return Next::Continue; // the next entry at once
    }

    t.dldMax = 0;
    t.dldCurrent = 0;
    if (t.dldCancel) {
        t.LastAction.set("Cancelled Download");
        return Next::Stop;
    }
    std::this_thread::sleep_for(kEntryPause);
    return Next::Continue;
}

bool InstallRun::roomFor(const std::string& name, std::int64_t length) {
    const std::optional<DiskFigures> figures = ctx_.diskFigures(ctx_.folders.staging);
    if (!figures)
        return true; // the download itself then says what is wrong with the folder
    const auto free = static_cast<std::int64_t>(figures->free);
    const auto reserve = static_cast<std::int64_t>(diskReserveFor(figures->total));
    const std::int64_t needed = length + reserve;
    if (free >= needed)
        return true;
    report(notEnoughDiskSpaceText(" [" + name + "]", static_cast<std::uint64_t>(needed),
                                  static_cast<std::uint64_t>(free)),
           false);
    return false;
}

InstallRun::Fetch InstallRun::fetchAndInstall(int index, const HttpReply* head, IniFile& record) {
    TqdDownload& entry = thread_.Downloads[static_cast<std::size_t>(index)];
    PartialDownload partial(stagedArchivePath(ctx_.folders, entry.dName));
    ArchiveDigest digest;
    std::int64_t have = 0;
    if (head) {
        have = resumableBytes(entry, *head, partial, digest);
        if (head->contentLength >= 0 && !roomFor(entry.dName, head->contentLength - have)) {
            entry.dState = kFailed;
            return Fetch::Done;
        }
    }
    startDownloading(index);
    // An update may be rebuilt from the archive at hand; whatever that cannot
    // prove ends in the full download below.
    if (head && have == 0)
        if (const std::optional<Fetch> rebuilt = rebuildFromArchiveAtHand(entry, *head, record))
            return *rebuilt;
    return downloadAndInstall(entry, partial, have, head != nullptr, digest, record);
}

std::int64_t InstallRun::resumableBytes(const TqdDownload& entry, const HttpReply& head,
                                        PartialDownload& partial, ArchiveDigest& digest) {
    const std::int64_t have = partial.resumable(entry.Version, RemoteArchive::of(head));
    if (digest.take(head.headers) == ArchiveDigest::Header::Ignored)
        logIgnoredDigest(entry.dName);
    return have;
}

void InstallRun::logIgnoredDigest(const std::string& name) {
    ctx_.log.write("Ignored checksum header [" + name + "]");
}

void InstallRun::startDownloading(int index) {
    TqdDLThread& t = thread_;
    TqdDownload& entry = t.Downloads[static_cast<std::size_t>(index)];
    t.LastAction.set("Downloading URL");
    ctx_.log.write("Downloading [" + entry.dName + "]");
    t.dldActive = true;
    entry.dState = kDownloading;
    t.dldIndex = index;
    http_.setFollowRedirects(fetchesFromReferences(entry.dName));
}

// A transfer error, or a local one (disk full, no permission, an I/O error)
// while the archive is fetched or saved: the entry fails with its line and
// the run goes on. The partial stays only with its info file.
InstallRun::Fetch InstallRun::transferFailed(TqdDownload& entry, PackageDownload* download,
                                             const char* message) {
    if (download)
        download->abandon();
    report(std::string(kErrorTextStart) + message + " @ " + thread_.LastAction.get(), false);
    entry.dState = kFailed;
    thread_.dldActive = false;
    return Fetch::TransferFailed;
}

std::optional<InstallRun::Fetch>
InstallRun::rebuildFromArchiveAtHand(TqdDownload& entry, const HttpReply& head, IniFile& record) {
    const std::string archivePath = stagedArchivePath(ctx_.folders, entry.dName);
    DeltaUpdate delta(thread_, http_, ctx_.log, entry.dName, entry.URL, archivePath);
    try {
        if (delta.run(head) != DeltaUpdate::Outcome::Rebuilt)
            return std::nullopt;
        entry.dState = kInstalling;
        ctx_.log.write("Saving to [" + archivePath + "]");
        // The note first: a crash before the rename leaves a note whose size
        // does not fit the old archive, never no note.
        noteStagedVersion(archivePath, entry.Version,
                          static_cast<std::uint64_t>(RemoteArchive::of(head).length));
        delta.keepAs(archivePath);
        installAndRecord(entry, record);
        thread_.dldActive = false;
        return Fetch::Done;
    } catch (const std::exception& error) {
        return transferFailed(entry, nullptr, error.what());
    }
}

InstallRun::Fetch InstallRun::downloadAndInstall(TqdDownload& entry, PartialDownload& partial,
                                                 std::int64_t have, bool checked, ArchiveDigest& digest,
                                                 IniFile& record) {
    TqdDLThread& t = thread_;
    const std::string name = entry.dName;
    PackageDownload::Notes notes;
    notes.resumed = [this, name](std::int64_t at) {
        ctx_.log.write("Resuming [" + name + "] at " + std::to_string(at));
        thread_.resumeAt(at);
    };
    notes.checksumHeaderIgnored = [this, name] { logIgnoredDigest(name); };
    notes.room = [this, name](std::int64_t bytes) { return roomFor(name, bytes); };
    std::optional<PackageDownload> download;
    try {
        download.emplace(ctx_.folders.staging, partial, have, entry.Version, checked, digest,
                         std::move(notes));
        t.resumeAt(0);
        http_.get(entry.URL, *download, have > 0 ? partial.rangeHeaders(have) : std::vector<std::string>{});
        download->finish();
    } catch (const NoRoomForDownload&) {
        download->abandon();
        entry.dState = kFailed;
        t.dldActive = false;
        return Fetch::Done;
    } catch (const std::exception& error) {
        return transferFailed(entry, download ? &*download : nullptr, error.what());
    }
    bool saved = false;
    try {
        saved = keep(entry, *download, digest);
    } catch (const FileError& error) {
        return transferFailed(entry, &*download, error.what());
    }
    if (saved)
        installAndRecord(entry, record);
    t.dldActive = false;
    return Fetch::Done;
}

bool InstallRun::keep(TqdDownload& entry, PackageDownload& download, ArchiveDigest& digest) {
    const std::string name = entry.dName;
    const std::string archivePath = stagedArchivePath(ctx_.folders, name);
    // A cancel that came after the whole body arrived: nothing is kept
    // and the entry stays at "downloading".
    if (thread_.dldCancel) {
        download.discard();
    } else if (!digest.matches()) {
        download.discard();
        entry.dState = kFailed;
        report("Checksum mismatch [" + name + "]", false);
    } else {
        entry.dState = kInstalling;
        if (download.size() < kSmallestArchive) {
            entry.dState = kFailed;
            report("Invalid download [" + name + "]", true);
            writeFileAtomic(ctx_.folders.errorDumpPath(), download.readAll());
            download.discard();
        } else {
            ctx_.log.write("Saving to [" + archivePath + "]");
            // The note goes first, for the archive's size: a crash before
            // the rename leaves a note that does not fit the old archive.
            noteStagedVersion(archivePath, entry.Version, static_cast<std::uint64_t>(download.size()));
            download.saveAs(archivePath);
            return true;
        }
    }
    return false;
}

} // namespace km
