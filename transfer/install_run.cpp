#include "transfer/install_run.h"

#include "install/package_installer.h"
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

constexpr std::int64_t kSmallestArchive = 800;
constexpr auto kEntryPause = std::chrono::milliseconds(10);
constexpr std::int64_t kMegabyte = 1000 * 1000;

bool fetchesFromReferences(std::string_view dName) {
    return dName.starts_with("00");
}

} // namespace

std::string archivePathFor(const Folders& folders, std::string_view dName) {
    return stagedArchivePath(folders, dName);
}

InstallRun::InstallRun(TqdDLThread& thread, HttpClient& http, InstallContext context)
    : thread_(thread), http_(http), ctx_(context) {}

void InstallRun::report(const std::string& line, bool errorFirst) {
    if (errorFirst)
        thread_.AddError(line);
    ctx_.log.write(line);
    if (!errorFirst)
        thread_.AddError(line);
}

bool InstallRun::install(const std::string& archivePath) {
    return PackageInstaller(ctx_).LoadAddon(archivePath);
}

void InstallRun::installAndRecord(TqdDownload& entry, IniFile& record, const std::string& archivePath) {
    // The new version's files replace the recorded one's as they are written:
    // an install that ends partway, or a crash, must not leave the record
    // naming a version that the files no longer are.
    if (record.hasKey(kRecordPackages, entry.dName) &&
        record.readString(kRecordPackages, entry.dName) != entry.Version) {
        record.deleteKey(kRecordPackages, entry.dName);
        record.updateFile();
    }
    if (install(archivePath)) {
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
        // The record and the staged side files are written whole through
        // temporary files; a crash in an earlier run may have left some.
        removeLeftoverTemporaries(ctx_.folders.installer);
        removeLeftoverTemporaries(ctx_.folders.staging);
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
    if (entry.iState > kChoiceInstall)
        return Next::Continue;
    if (t.dldCancel)
        return Next::Stop;

    const std::string name = entry.dName;
    if (!isPlainPackageName(name)) {
        entry.dState = kFailed;
        report("Invalid package name [" + name + "]", false);
        return Next::Continue;
    }
    const std::string archivePath = archivePathFor(ctx_.folders, name);

    // Cached re-install: this very version is installed and its archive is at hand.
    if (entry.Installed && fileExists(archivePath)) {
        entry.dState = kInstalling;
        entry.dState = install(archivePath) ? kCompleted : kFailed;
        return Next::Continue;
    }

    const bool checked = !fetchesFromReferences(name);
    HttpReply head;
    int code = 0;
    bool available = true;
    if (checked) {
        ctx_.log.write("Verifying " + name);
        try {
            head = http_.headReply(entry.URL);
            code = head.code;
        } catch (const std::exception&) {
            code = 0;
        }
        available = code == 200;
    }
    t.dldOK = available;

    if (!available) {
        entry.dState = kFailed;
        report("File unavailable [" + name + "] Code:" + std::to_string(code), false);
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
    // Needed rounded up, free rounded down: the figures never look sufficient.
    report("Not enough disk space [" + name +
               "] Needed: " + std::to_string((needed + kMegabyte - 1) / kMegabyte) +
               " MB, free: " + std::to_string(free / kMegabyte) + " MB",
           false);
    return false;
}

InstallRun::Fetch InstallRun::fetchAndInstall(int index, const HttpReply* head, IniFile& record) {
    TqdDLThread& t = thread_;
    TqdDownload& entry = t.Downloads[static_cast<std::size_t>(index)];
    const std::string name = entry.dName;
    const std::string archivePath = archivePathFor(ctx_.folders, name);
    auto logIgnoredDigest = [&] { ctx_.log.write("Ignored checksum header [" + name + "]"); };

    PartialDownload partial(archivePath);
    ArchiveDigest digest;
    std::int64_t have = 0;
    if (head) {
        have = partial.resumable(entry.Version, RemoteArchive::of(*head));
        if (digest.take(head->headers) == ArchiveDigest::Header::Ignored)
            logIgnoredDigest();
        if (head->contentLength >= 0 && !roomFor(name, head->contentLength - have)) {
            entry.dState = kFailed;
            return Fetch::Done;
        }
    }

    t.LastAction.set("Downloading URL");
    ctx_.log.write("Downloading [" + name + "]");
    t.dldActive = true;
    entry.dState = kDownloading;
    t.dldIndex = index;
    http_.setFollowRedirects(fetchesFromReferences(name));

    // A transfer error, or a local one (disk full, no permission, an I/O
    // error) while the archive is fetched or saved: the entry fails with its
    // line and the run goes on. The partial stays only with its info file.
    std::optional<PackageDownload> download;
    auto failed = [&](const char* message) {
        if (download)
            download->abandon();
        report(std::string("ERROR: ") + message + " @ " + t.LastAction.get(), false);
        entry.dState = kFailed;
        t.dldActive = false;
        return Fetch::TransferFailed;
    };

    // An update may be rebuilt from the archive at hand; whatever that cannot
    // prove ends in the full download below.
    if (head && have == 0) {
        DeltaUpdate delta(t, http_, ctx_.log, name, entry.URL, archivePath);
        try {
            if (delta.run(*head) == DeltaUpdate::Outcome::Rebuilt) {
                entry.dState = kInstalling;
                ctx_.log.write("Saving to [" + archivePath + "]");
                forgetStagedVersion(archivePath);
                delta.keepAs(archivePath);
                noteStagedVersion(archivePath, entry.Version);
                installAndRecord(entry, record, archivePath);
                t.dldActive = false;
                return Fetch::Done;
            }
        } catch (const std::exception& error) {
            return failed(error.what());
        }
    }

    PackageDownload::Notes notes;
    notes.resumed = [&](std::int64_t at) {
        ctx_.log.write("Resuming [" + name + "] at " + std::to_string(at));
        t.resumeAt(at);
    };
    notes.checksumHeaderIgnored = logIgnoredDigest;
    notes.room = [&](std::int64_t bytes) { return roomFor(name, bytes); };
    try {
        download.emplace(ctx_.folders.staging, partial, have, entry.Version, head != nullptr, digest,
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
        return failed(error.what());
    }
    bool saved = false;
    try {
        saved = keep(entry, *download, digest);
    } catch (const FileError& error) {
        return failed(error.what());
    }
    if (saved)
        installAndRecord(entry, record, archivePath);
    t.dldActive = false;
    return Fetch::Done;
}

bool InstallRun::keep(TqdDownload& entry, PackageDownload& download, ArchiveDigest& digest) {
    const std::string name = entry.dName;
    const std::string archivePath = archivePathFor(ctx_.folders, name);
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
            // The note goes first and comes back after the rename: a crash
            // in between leaves an archive without a note, never a wrong one.
            forgetStagedVersion(archivePath);
            download.saveAs(archivePath);
            noteStagedVersion(archivePath, entry.Version);
            return true;
        }
    }
    return false;
}

} // namespace km
