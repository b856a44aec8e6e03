/*
 * Works through the download table slot by slot. handleEntry filters an entry, then its archive is
 * reused from staging, copied from a portable folder, rebuilt from the older archive, or
 * downloaded whole or from a partial. A new archive gets its version note before it is renamed
 * into place, and finishSaved or installAndRecord then completes the entry. A failure passed to
 * report costs that entry alone, while an exception that leaves handleEntry ends the run.
 * Progress, cancelling and entry states are shared with the service thread through thread_, and
 * previous_ must be opened before a new archive replaces the old one.
 */
#include "transfer/install_run.h"

#include "install/package_installer.h"
#include "install/package_kind.h"
#include "install/staged_archive.h"
#include "local/disk_space.h"
#include "local/file_io.h"
#include "local/ini_file.h"
#include "local/install_record.h"
#include "local/offline_catalogue.h"
#include "local/text_codec.h"
#include "transfer/archive_digest.h"
#include "transfer/archive_request.h"
#include "transfer/delta_update.h"
#include "transfer/folder_archive.h"
#include "transfer/package_download.h"
#include "transfer/partial_download.h"
#include "transfer/release_check.h"
#include "transfer/service_thread.h"

#include <filesystem>
#include <optional>
#include <thread>

namespace km {

namespace {

// Slept at the bottom of handleEntry. Entries that are skipped, refused early, installed again
// from staging or ended by a transfer failure go on to the next slot without it.
constexpr auto kEntryPause = std::chrono::milliseconds(10);

// Decides two things for a package: it gets no availability check, so it is fetched without a head
// reply, and its download may follow redirects.
bool fetchesFromReferences(std::string_view dName) {
    return kindOf(dName).reference;
}

} // namespace

InstallRun::InstallRun(TqdDLThread& thread, HttpClient& http, InstallContext context)
    : thread_(thread), http_(http), ctx_(std::move(context)) {}

void InstallRun::report(EntryFailure failure, bool errorFirst, TqdDownload* failedFirst) {
    // Stamped here so that a failure reported this way shows whether a stop had already been asked
    // for when it happened.
    failure.cancelRequested = thread_.stopRequested();
    // The texts are taken before the failure is moved into the outcomes, because its strings
    // cannot be relied on after the move.
    const std::string line = failure.line();
    const std::string text = failure.errorText();
    const std::vector<std::string> because = splitLines(failure.because);
    thread_.Outcomes.fail(std::move(failure));
    // Whoever sees the new lines then finds the entry failed already. Without failedFirst the
    // entry keeps its former state while the lines are written.
    if (failedFirst)
        failedFirst->dState = kFailed;
    if (errorFirst)
        thread_.AddError(text);
    ctx_.log.write(line);
    // The reasons go to the log alone; the error list gets just the one text.
    for (const std::string& reason : because)
        ctx_.log.write(reason);
    if (!errorFirst)
        thread_.AddError(text);
}

void InstallRun::report(FailureCause cause, std::string line, bool errorFirst, TqdDownload* failedFirst) {
    report(EntryFailure{cause, std::move(line)}, errorFirst, failedFirst);
}

void InstallRun::failInstall(TqdDownload& entry) {
    // The installer's lines are in the log and the error list already.
    thread_.Outcomes.fail({FailureCause::Install});
    entry.dState = kFailed;
}

void InstallRun::logSaving(const std::string& archivePath) {
    ctx_.log.write("Saving to [" + archivePath + "]");
}

void InstallRun::noteBeforeRename(const TqdDownload& entry, const std::string& archivePath,
                                  std::int64_t size) {
    // The note first, for the archive's size: a crash before the rename
    // leaves a note that does not fit the old archive, never no note.
    noteStagedVersion(archivePath, entry.Version, static_cast<std::uint64_t>(size));
}

void InstallRun::placeWithNote(const TqdDownload& entry, const std::string& archivePath, std::int64_t size,
                               const std::function<void()>& rename) {
    noteBeforeRename(entry, archivePath, size);
    rename();
}

bool InstallRun::install(const std::string& name) {
    // previous_ may be empty, for instance when the record has no version of the package, and the
    // installer then gets a null pointer.
    return PackageInstaller(ctx_).installStaged(name, previous_.get());
}

// With 1.2 recorded and 1.3 to install, the key is deleted and the file written before the install
// begins; success then writes 1.3 and failure leaves no key. When 1.3 is recorded already, the key
// stays throughout, even if the install fails.
void InstallRun::installAndRecord(TqdDownload& entry, IniFile& record) {
    // The new version's files replace the recorded one's as they are written:
    // an install that ends partway, or a crash, must not leave the record
    // naming a version that the files no longer are.
    if (record.hasKey(kRecordPackages, entry.dName) &&
        record.readString(kRecordPackages, entry.dName) != entry.Version) {
        record.deleteKey(kRecordPackages, entry.dName);
        record.updateFile();
    }
    if (install(entry.dName)) {
        record.writeString(kRecordPackages, entry.dName, entry.Version);
        record.updateFile();
        entry.dState = kCompleted;
    } else {
        failInstall(entry);
    }
}

std::string InstallRun::savedArchivePath(const std::string& name) const {
    // Only a download-only run saves into the plan's folder. An install from a folder reads from
    // there but saves to staging, like an ordinary install.
    if (thread_.Plan.mode == RunPlan::Mode::DownloadOnly)
        return offlineArchivePath(thread_.Plan.folder, name);
    return stagedArchivePath(ctx_.folders, name);
}

const std::string& InstallRun::archiveFolder() const {
    // Chosen by the same test as savedArchivePath, so that free space is measured where the
    // archive will end up. The two have to change together.
    return thread_.Plan.mode == RunPlan::Mode::DownloadOnly ? thread_.Plan.folder : ctx_.folders.staging;
}

int InstallRun::indexOf(const TqdDownload& entry) const {
    // Pointer arithmetic on the table: the entry must be a reference into thread_.Downloads, since
    // the address of a copy would give a meaningless index.
    return static_cast<int>(&entry - thread_.Downloads.data());
}

void InstallRun::describeForFolder(TqdDownload& entry, std::int64_t size, const Sha256Digest& sha256,
                                   bool vouched) {
    // The fields are filled before placing is called, because the callback gets just the index and
    // has to read the new hash, size and flag from the table.
    entry.ArchiveSha256 = hexText(sha256.data(), sha256.size());
    entry.ArchiveSize = size;
    entry.ArchiveVouched = vouched;
    if (thread_.Plan.placing)
        thread_.Plan.placing(indexOf(entry));
}

// Neither branch turns dldActive off; the callers do that once this returns.
void InstallRun::finishSaved(TqdDownload& entry, IniFile& record) {
    if (thread_.Plan.mode != RunPlan::Mode::DownloadOnly) {
        installAndRecord(entry, record);
        return;
    }
    // Caught here so that a failing callback costs this entry alone. Left to pass through
    // downloadAndInstall, the error would reach run() and end the whole run.
    try {
        if (thread_.Plan.placed)
            thread_.Plan.placed(indexOf(entry));
    } catch (const FileError& error) {
        // The archive is in place; the catalogue still names what it may be.
        report(EntryFailure{FailureCause::Local, error.what(), thread_.LastAction.get()});
        entry.dState = kFailed;
        return;
    }
    entry.dState = kCompleted;
}

bool InstallRun::fitsFileSystem(const std::string& name, std::int64_t length) {
    // The limit is exclusive and a negative one means none. With a limit of 4294967296, a file of
    // 4294967295 bytes passes and one of 4294967296 is refused. Runs that install skip the test,
    // as they save to staging.
    const std::int64_t limit = thread_.Plan.fileSizeLimit;
    if (thread_.Plan.mode != RunPlan::Mode::DownloadOnly || limit < 0 || length < limit)
        return true;
    report(FailureCause::Local,
           "Archive too large for the folder's file system [" + name + "] " + std::to_string(length) +
               " bytes: a FAT drive holds no file of 4 GiB or more. Format the drive as exFAT or ext4, or "
               "download to a folder on another drive.");
    return false;
}

// The checks go from cheap to costly: presence, size, signed list, free space, and last the copy
// that proves the bytes. Nothing is installed unless the copy reports Copied.
void InstallRun::takeFromFolder(int index, IniFile& record) {
    TqdDLThread& t = thread_;
    TqdDownload& entry = t.Downloads[static_cast<std::size_t>(index)];
    const std::string name = entry.dName;
    const std::string source = offlineArchivePath(t.Plan.folder, name);
    const std::string archivePath = stagedArchivePath(ctx_.folders, name);
    // The common ending for a failed entry. It may also run before beginTransfer has turned
    // dldActive on, where turning it off changes nothing.
    auto fail = [&](EntryFailure failure) {
        report(std::move(failure));
        entry.dState = kFailed;
        t.dldActive = false;
    };
    // The error_code form makes a missing file an ordinary failure of the entry instead of an
    // exception. The length means nothing until the error has been tested.
    std::error_code error;
    const auto length = static_cast<std::int64_t>(std::filesystem::file_size(source, error));
    if (error || !fileExists(source))
        return fail({FailureCause::Local, "Missing archive [" + name + "] " + source});
    auto sizeMismatch = [&](std::int64_t found) {
        return EntryFailure{FailureCause::Refused, "Archive size mismatch [" + name + "] " + source +
                                                       ": the file has " + std::to_string(found) +
                                                       " bytes, the catalogue names " +
                                                       std::to_string(entry.ArchiveSize)};
    };
    // Before the disk space and the hash: a size that does not fit says enough.
    if (length != entry.ArchiveSize)
        return fail(sizeMismatch(length));
    // The copy below proves the bytes against the folder's catalogue, which
    // then has to be what the signed list gives.
    if (const std::optional<std::string> line = releaseMismatchLine(entry, entry.ArchiveSha256, length))
        return fail({FailureCause::Refused, *line});
    if (!roomFor(name, length)) {
        // roomFor has written the error line itself, so just the state is left to set; no transfer
        // of this entry has begun yet.
        entry.dState = kFailed;
        return;
    }

    beginTransfer(index, "Copying archive", "Copying [" + source + "]");
    FolderArchiveCopy copy = FolderArchiveCopy::Cancelled;
    try {
        t.resumeAt(0);
        // Workbegin needs its WorkEnd on both ways out, so the catch calls it too, before the
        // failure is reported.
        t.Workbegin(length);
        copy = copyCheckedArchive(
            source, archivePath, entry.ArchiveSize, entry.ArchiveSha256, t.dldCancel,
            [&](std::int64_t copied) { t.Work(copied); },
            [&] { noteBeforeRename(entry, archivePath, length); });
        t.WorkEnd();
    } catch (const std::exception& e) {
        t.WorkEnd();
        return fail({FailureCause::Local, e.what(), t.LastAction.get()});
    }
    // The file is measured again because its length equalled ArchiveSize at the first test;
    // reporting that older figure would show two equal numbers as a mismatch.
    if (copy == FolderArchiveCopy::SizeMismatch)
        return fail(sizeMismatch(static_cast<std::int64_t>(std::filesystem::file_size(source, error))));
    if (copy == FolderArchiveCopy::Mismatch)
        return fail({FailureCause::Refused, "Checksum mismatch [" + name + "]"});
    if (copy == FolderArchiveCopy::Copied) {
        entry.dState = kInstalling;
        logSaving(archivePath);
        installAndRecord(entry, record);
    }
    // Cancelled: the entry stays at "downloading", as after a cancel once the body is in.
    t.dldActive = false;
}

void InstallRun::run() {
    // Opened inside the try, after the clean-up, so the handler has to test whether there is a
    // record at all: either of those steps may be what failed.
    std::optional<IniFile> record;
    // Stays at -1 until the loop starts, so that an error in the preparation marks no entry as
    // failed.
    int current = -1;
    try {
        // Writes of the record, the notes and the side files that a kill cut short.
        for (const std::string* folder : {&ctx_.folders.data, &ctx_.folders.installer, &ctx_.folders.staging})
            removeOwnTempFiles(*folder);
        record.emplace(ctx_.folders.installRecordPath());
        // The lists are emptied at the start and not at the end, so the results of a run are still
        // there after run() returns.
        thread_.Errors.clear();
        thread_.Notices.clear();
        thread_.Outcomes.clear();
        for (int i = 0; i < kTableSize; ++i) {
            current = i;
            const Next next = handleEntry(i, *record);
            // The old archive's bytes are held only while its package is in hand.
            previous_.reset();
            if (next == Next::Stop)
                break;
        }
    } catch (...) {
        previous_.reset();
        // The run cannot go on safely (a file could not be written): the
        // entry in hand fails; the loop logs the error and ends the run with -1.
        if (current >= 0) {
            // Just an entry in progress is changed; one that had already completed or failed keeps
            // its result.
            std::atomic<int>& state = thread_.Downloads[static_cast<std::size_t>(current)].dState;
            if (state == kDownloading || state == kInstalling)
                state = kFailed;
        }
        // An exception can come in the middle of a transfer, and these fields would otherwise go
        // on showing it as active with its last figures.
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

// Tests that need no transfer come first: slot, choice, cancel, name, refusals and the staged
// archive. Only an entry that passes them leads to a request or a copy. Continue goes on to the
// next slot, Stop ends the loop.
InstallRun::Next InstallRun::handleEntry(int index, IniFile& record) {
    TqdDLThread& t = thread_;
    TqdDownload& entry = t.Downloads[static_cast<std::size_t>(index)];
    t.dldMax = 0;
    t.dldCurrent = 0;
    // The first unused slot counts as the end of the table; an entry placed after a gap would not
    // be reached.
    if (!entry.InUse)
        return Next::Stop;
    // This compares by order, not by equality: whatever is numbered above kChoiceInstall is passed
    // over, so the place of a new choice value decides whether it runs.
    if (choiceOf(entry) > kChoiceInstall)
        return Next::Continue;
    if (t.dldCancel)
        return Next::Stop;

    // Comes before the first check that can fail, so that the entry has been entered when its
    // failure is recorded.
    t.Outcomes.enter(index);
    const std::string name = entry.dName;
    // The name becomes part of file paths below, so it is checked before a path is built from it.
    if (!isPlainPackageName(name)) {
        report(FailureCause::Refused, "Invalid package name [" + name + "]", false, &entry);
        return Next::Continue;
    }
    // When there are both, the line from unpublishedLine is reported and the stored Refusal is
    // not.
    if (std::optional<std::string> line = unpublishedLine(entry); line || !entry.Refusal.empty()) {
        report(FailureCause::Refused, line ? *line : entry.Refusal, false, &entry);
        return Next::Continue;
    }
    const std::string archivePath = stagedArchivePath(ctx_.folders, name);
    const bool fromFolder = thread_.Plan.mode == RunPlan::Mode::InstallFromFolder;
    // Opened while the old archive is still in place. It stays empty when no version is recorded,
    // and in a download-only run, which installs nothing.
    previous_.reset();
    if (thread_.Plan.mode != RunPlan::Mode::DownloadOnly && record.hasKey(kRecordPackages, name))
        previous_ = PreviousInstall::open(ctx_.folders, name, record.readString(kRecordPackages, name));

    // Cached re-install: this very version is installed and its archive is at
    // hand (and, under a signed list, is the one it gives).
    if (entry.Installed && thread_.Plan.mode != RunPlan::Mode::DownloadOnly && fileExists(archivePath) &&
        stagedArchiveListed(entry, archivePath)) {
        // No request is sent on this path and the record is not written, whether the install
        // succeeds or fails.
        entry.dState = kInstalling;
        if (install(name))
            entry.dState = kCompleted;
        else
            failInstall(entry);
        return Next::Continue;
    }

    // A folder install needs no server and a package from the references goes straight to its
    // download; for both, available keeps its initial true.
    const bool checked = !fromFolder && !fetchesFromReferences(name);
    HttpReply head;
    int code = 0;
    bool available = true;
    std::string headFailure; // the client's reason when the HEAD raised
    FailureCause headCause = FailureCause::Transfer;
    if (checked) {
        ctx_.log.write("Verifying " + name);
        try {
            head = http_.headReply(entry.URL, archiveRequestHeaders());
            code = head.code;
        } catch (const RedirectNotFollowed& redirect) {
            headFailure = redirect.what() + std::string("\r\n") + redirectRefusal(redirect.location());
            headCause = FailureCause::Refused;
        } catch (const std::exception& error) {
            code = 0;
            headFailure = error.what();
        }
        // Just 200 will do: another success code, such as 204, also makes the entry unavailable.
        available = code == 200;
    }
    t.dldOK = available;

    if (fromFolder) {
        takeFromFolder(index, record);
    } else if (!available) {
        // Code 0 alone does not say why; the client's reason follows it.
        EntryFailure failure{FailureCause::Refused,
                             "File unavailable [" + name + "] Code:" + std::to_string(code)};
        if (!headFailure.empty()) {
            failure.cause = headCause;
            failure.because = headFailure;
        }
        report(std::move(failure), false, &entry);
    } else if (fetchAndInstall(index, checked ? &head : nullptr, record) == Fetch::TransferFailed) {
        // This skips the cancel test and the pause below. A cancel is then seen by the test near
        // the top, once the next chosen entry comes up.
        return Next::Continue; // the next entry at once
    }

    t.dldMax = 0;
    t.dldCurrent = 0;
    // A cancel during the transfer is acted on here, with the entry left in the state it had
    // reached.
    if (t.dldCancel) {
        t.LastAction.set("Cancelled Download");
        return Next::Stop;
    }
    std::this_thread::sleep_for(kEntryPause);
    return Next::Continue;
}

bool InstallRun::stagedArchiveListed(const TqdDownload& entry, const std::string& archivePath) {
    // Without a signed list there is nothing to compare with, and the archive is accepted without
    // the cost of hashing it.
    if (!entry.Release.required)
        return true;
    std::optional<std::string> line;
    // An archive that cannot be measured or hashed counts as a mismatch, so it is obtained again
    // instead of failing the entry.
    try {
        line = releaseMismatchLine(entry, sha256OfFile(archivePath),
                                   static_cast<std::int64_t>(std::filesystem::file_size(archivePath)));
    } catch (const std::exception& error) {
        line = error.what();
    }
    if (!line)
        return true;
    // Fetched again below, and proven then.
    ctx_.log.write("Staged archive is not the one of the signed release list [" + entry.dName +
                   "]: " + *line);
    return false;
}

bool InstallRun::roomFor(const std::string& name, std::int64_t length) {
    const std::optional<DiskFigures> figures = ctx_.diskFigures(archiveFolder());
    if (!figures)
        return true; // the download itself then says what is wrong with the folder
    const auto free = static_cast<std::int64_t>(figures->free);
    // The reserve depends on the size of the whole disk. For a length of 300 and a reserve of 100,
    // exactly 400 free bytes pass, while 399 are refused and 400 is named as needed. A resumed
    // download passes in just the bytes still to come.
    const auto reserve = static_cast<std::int64_t>(diskReserveFor(figures->total));
    const std::int64_t needed = length + reserve;
    if (free >= needed)
        return true;
    report(FailureCause::Local, notEnoughDiskSpaceText(" [" + name + "]", static_cast<std::uint64_t>(needed),
                                                       static_cast<std::uint64_t>(free)));
    return false;
}

// Done does not mean installed: an entry refused for lack of room or for a checksum, or cut short
// by a cancel, ends that way too. The result is in dState.
InstallRun::Fetch InstallRun::fetchAndInstall(int index, const HttpReply* head, IniFile& record) {
    TqdDownload& entry = thread_.Downloads[static_cast<std::size_t>(index)];
    PartialDownload partial(savedArchivePath(entry.dName));
    ArchiveDigest digest;
    if (entry.Release.required)
        digest.hashAlways(); // the signed list proves the bytes, with or without a header
    std::int64_t have = 0;
    if (head) {
        if (const std::optional<std::string> refusal = encodedArchiveRefusal(*head)) {
            // The entry is made the current one first, because transferFailed takes the step for
            // its report from LastAction, which this call sets.
            startDownloading(index);
            return transferFailed(entry, nullptr, FailureCause::Refused, *refusal);
        }
        // Has to precede the size tests and the rebuild: it finds how much is kept already and
        // fills the digest that the rebuild checks against the signed list.
        have = resumableBytes(entry, *head, partial, digest);
        // A negative length is unknown and leaves these tests to the room callback of the
        // download. Otherwise the whole archive must fit the file system but only the rest needs
        // space: with 1000 bytes announced and 400 kept, 1000 and 600 are tested.
        if (head->contentLength >= 0 && (!fitsFileSystem(entry.dName, head->contentLength) ||
                                         !roomFor(entry.dName, head->contentLength - have))) {
            entry.dState = kFailed;
            return Fetch::Done;
        }
    }
    startDownloading(index);
    // An update may be rebuilt from the archive at hand; whatever that cannot
    // prove ends in the full download below.
    if (head && have == 0)
        if (const std::optional<Fetch> rebuilt = rebuildFromArchiveAtHand(entry, *head, digest, record))
            return *rebuilt;
    return downloadAndInstall(entry, partial, have, head != nullptr, digest, record);
}

std::int64_t InstallRun::resumableBytes(const TqdDownload& entry, const HttpReply& head,
                                        PartialDownload& partial, ArchiveDigest& digest) {
    const std::int64_t have = partial.resumable(entry.Version, RemoteArchive::of(head));
    // The call matters for its effect as well as its result: without it the digest would know
    // nothing of the header when it is asked for expected() or matches().
    if (digest.take(head.headers) == ArchiveDigest::Header::Ignored)
        logIgnoredDigest(entry.dName);
    return have;
}

void InstallRun::logIgnoredDigest(const std::string& name) {
    ctx_.log.write("Ignored checksum header [" + name + "]");
}

void InstallRun::beginTransfer(int index, std::string_view step, const std::string& line) {
    TqdDLThread& t = thread_;
    t.LastAction.set(step);
    ctx_.log.write(line);
    t.dldActive = true;
    t.Downloads[static_cast<std::size_t>(index)].dState = kDownloading;
    t.dldIndex = index;
}

void InstallRun::startDownloading(int index) {
    const std::string& name = thread_.Downloads[static_cast<std::size_t>(index)].dName;
    beginTransfer(index, "Downloading URL", "Downloading [" + name + "]");
    // The entries share one client, so this is set again for each download. A redirect that it
    // does not follow comes back as RedirectNotFollowed and is reported as Refused.
    http_.setFollowRedirects(fetchesFromReferences(name));
}

// A transfer error, or a local one (disk full, no permission, an I/O error)
// while the archive is fetched or saved: the entry fails with its line and
// the run goes on. The partial stays only with its info file.
InstallRun::Fetch InstallRun::transferFailed(TqdDownload& entry, PackageDownload* download,
                                             FailureCause cause, const std::string& message,
                                             const std::string& reason) {
    // Null when the failure came before there was a download, or outside one, as in a rebuild.
    if (download)
        download->abandon();
    report(EntryFailure{cause, message, thread_.LastAction.get(), reason});
    entry.dState = kFailed;
    thread_.dldActive = false;
    return Fetch::TransferFailed;
}

std::optional<InstallRun::Fetch> InstallRun::rebuildFromArchiveAtHand(TqdDownload& entry,
                                                                      const HttpReply& head,
                                                                      const ArchiveDigest& digest,
                                                                      IniFile& record) {
    const std::string archivePath = savedArchivePath(entry.dName);
    // A rebuild ends in the bytes of the service's digest: worth it only
    // when those are the ones the signed list gives.
    if (!releaseAllows(entry, digest.expected(), RemoteArchive::of(head).length))
        return std::nullopt;
    DeltaUpdate delta(thread_, http_, ctx_.log, entry.dName, entry.URL, archivePath);
    try {
        // Another outcome is no failure of the entry: no error is reported here, and the empty
        // result lets fetchAndInstall download the archive.
        if (delta.run(head) != DeltaUpdate::Outcome::Rebuilt)
            return std::nullopt;
        entry.dState = kInstalling;
        logSaving(archivePath);
        const std::int64_t length = RemoteArchive::of(head).length;
        // An update is rebuilt only against a digest: the archive is vouched for.
        if (thread_.Plan.mode == RunPlan::Mode::DownloadOnly)
            describeForFolder(entry, length, digest.expected().value_or(Sha256Digest{}), true);
        // keepAs is the rename step. In a download-only run the entry has been described before
        // it, the same order that keep() follows.
        placeWithNote(entry, archivePath, length, [&] { delta.keepAs(archivePath); });
        finishSaved(entry, record);
        thread_.dldActive = false;
        return Fetch::Done;
    } catch (const std::exception& error) {
        return transferFailed(entry, nullptr, FailureCause::Transfer, error.what());
    }
}

InstallRun::Fetch InstallRun::downloadAndInstall(TqdDownload& entry, PartialDownload& partial,
                                                 std::int64_t have, bool checked, ArchiveDigest& digest,
                                                 IniFile& record) {
    TqdDLThread& t = thread_;
    const std::string name = entry.dName;
    // The callbacks hold copies of name and have, as the notes are moved into the download. They
    // also hold this object, which must outlive that download.
    PackageDownload::Notes notes;
    notes.resumed = [this, name](std::int64_t at) {
        ctx_.log.write("Resuming [" + name + "] at " + std::to_string(at));
        thread_.resumeAt(at);
    };
    notes.checksumHeaderIgnored = [this, name] { logIgnoredDigest(name); };
    // With 400 bytes kept and a call for 600, the file system is tested for 1000 and the free
    // space for 600. For an archive without a known length, or without an availability check, this
    // is the first such test.
    notes.room = [this, name, have](std::int64_t bytes) {
        return fitsFileSystem(name, have + bytes) && roomFor(name, bytes);
    };
    std::optional<PackageDownload> download;
    try {
        download.emplace(archiveFolder(), partial, have, entry.Version, checked, digest, std::move(notes));
        // The offset goes back to 0 before the request, so that nothing carries over from the
        // entry before; the resumed callback sets another one.
        t.resumeAt(0);
        // Range headers are sent only when bytes are kept; with none, the whole archive is
        // requested.
        http_.get(entry.URL, *download,
                  archiveRequestHeaders(have > 0 ? partial.rangeHeaders(have) : std::vector<std::string>{}));
        download->finish();
    } catch (const NoRoomForDownload&) {
        // The room callback has written its error line through fitsFileSystem or roomFor, so a
        // report here would double it. Returning Done also lets the cancel test and the pause in
        // handleEntry follow.
        download->abandon();
        entry.dState = kFailed;
        t.dldActive = false;
        return Fetch::Done;
    } catch (const RedirectNotFollowed& redirect) {
        return transferFailed(entry, download ? &*download : nullptr, FailureCause::Refused, redirect.what(),
                              redirectRefusal(redirect.location()));
    } catch (const FileError& error) {
        return transferFailed(entry, download ? &*download : nullptr, FailureCause::Local, error.what());
    } catch (const std::exception& error) {
        return transferFailed(entry, download ? &*download : nullptr, FailureCause::Transfer, error.what());
    }
    bool saved = false;
    // Only a file error while saving is held to this entry. finishSaved stands outside the try, so
    // a record that cannot be written reaches run() and ends the run.
    try {
        saved = keep(entry, *download, digest);
    } catch (const FileError& error) {
        return transferFailed(entry, &*download, FailureCause::Local, error.what());
    }
    if (saved)
        finishSaved(entry, record);
    t.dldActive = false;
    return Fetch::Done;
}

// The tests run in order: cancel, the service's digest, the signed list, the smallest size. The
// first one that applies drops the body and returns false, so that finishSaved is called only for
// an archive that passed them and was renamed into place.
bool InstallRun::keep(TqdDownload& entry, PackageDownload& download, ArchiveDigest& digest) {
    const std::string name = entry.dName;
    const std::string archivePath = savedArchivePath(name);
    // A cancel that came after the whole body arrived: nothing is kept
    // and the entry stays at "downloading".
    if (thread_.dldCancel) {
        download.discard();
    } else if (!digest.matches()) {
        // The body is complete and wrong, so resuming it would not help. discard drops it, where
        // abandon may leave a partial behind.
        download.discard();
        report(FailureCause::Refused, "Checksum mismatch [" + name + "]", false, &entry);
    } else if (const std::optional<std::string> line =
                   releaseMismatchLine(entry, digest.hashed(), download.size())) {
        download.discard();
        report(FailureCause::Refused, *line, false, &entry);
    } else {
        entry.dState = kInstalling;
        if (download.size() < kSmallestArchive) {
            report(FailureCause::Refused, "Invalid download [" + name + "]", true, &entry);
            // The dump is made from the body, so it has to be written before the discard.
            writeFileAtomic(ctx_.folders.errorDumpPath(), download.readAll());
            download.discard();
        } else {
            logSaving(archivePath);
            // With neither a digest nor a signed list, the hash is taken from the file on disk and
            // the entry is described as not vouched for. A digest to expect, or a required list,
            // is enough to set the flag.
            if (thread_.Plan.mode == RunPlan::Mode::DownloadOnly) {
                // Without a digest from the service or a signed list the
                // download was not hashed on the way.
                describeForFolder(entry, download.size(),
                                  digest.hashes() ? digest.hashed() : download.hashOnDisk(),
                                  digest.expects() || entry.Release.required);
            }
            placeWithNote(entry, archivePath, download.size(), [&] { download.saveAs(archivePath); });
            return true;
        }
    }
    return false;
}

} // namespace km
