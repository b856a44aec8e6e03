// The install run (command 3 of the service thread): works through the
// download table, downloads every chosen package archive into the staging
// folder, installs it and records the installed version.
#pragma once

#include "install/archive_sha256.h"
#include "install/install_context.h"
#include "install/previous_install.h"
#include "local/install_record.h"
#include "transfer/http_client.h"
#include "transfer/run_outcomes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace km {

class ArchiveDigest;
class IniFile;
class PackageDownload;
class PartialDownload;
class TqdDLThread;
struct TqdDownload;

class InstallRun {
public:
    InstallRun(TqdDLThread& thread, HttpClient& http, InstallContext context);

    // Ends with the command word at -1. An error that the per-entry handling
    // does not cover ends the run early (the entry being handled fails) and is
    // raised again; the thread's loop logs it and then writes the -1.
    void run();

private:
    enum class Next { Continue, Stop };
    enum class Fetch { Done, TransferFailed };
    Next handleEntry(int index, IniFile& record);
    // Downloads, checks and installs an available entry; `head` is the reply
    // of its availability check (none for a package fetched from the references).
    Fetch fetchAndInstall(int index, const HttpReply* head, IniFile& record);
    // The bytes of the partial download that the checked archive continues
    // (0 for none); takes the reply's digest.
    std::int64_t resumableBytes(const TqdDownload& entry, const HttpReply& head, PartialDownload& partial,
                                ArchiveDigest& digest);
    void logIgnoredDigest(const std::string& name);
    // The entry becomes the one being downloaded.
    void startDownloading(int index);
    // The entry becomes the one whose archive arrives (downloaded or
    // copied): `step` is the current step, `line` is logged.
    void beginTransfer(int index, std::string_view step, const std::string& line);
    // The entry fails with the error line of `message` at the current step
    // (the download, if any, abandoned) and, when given, the line that says why.
    Fetch transferFailed(TqdDownload& entry, PackageDownload* download, FailureCause cause,
                         const std::string& message, const std::string& reason = {});
    // The update rebuilt from the staged archive and the parts that changed,
    // then installed; nothing when it cannot be rebuilt so.
    std::optional<Fetch> rebuildFromArchiveAtHand(TqdDownload& entry, const HttpReply& head,
                                                  const ArchiveDigest& digest, IniFile& record);
    // The whole archive (or the rest of the partial one) downloaded, kept and
    // installed; `checked` when an availability check came first.
    Fetch downloadAndInstall(TqdDownload& entry, PartialDownload& partial, std::int64_t have, bool checked,
                             ArchiveDigest& digest, IniFile& record);
    // Decides what becomes of a complete body; true when it was saved as the
    // archive, to be installed. Throws FileError.
    bool keep(TqdDownload& entry, PackageDownload& download, ArchiveDigest& digest);
    // False, after the error line, when the staging folder's file system
    // lacks room for `length` bytes and the reserve.
    bool roomFor(const std::string& name, std::int64_t length);
    // The staged archive is the one the signed list gives (always, without
    // a list); otherwise it is logged and fetched again.
    bool stagedArchiveListed(const TqdDownload& entry, const std::string& archivePath);
    // Installs the staged archive of package `name`.
    bool install(const std::string& name);
    // Installs the entry's staged archive and records its version.
    void installAndRecord(TqdDownload& entry, IniFile& record);
    // A saved archive: installed and recorded, or, when the run only
    // downloads, completed once the folder's catalogue heard of it.
    void finishSaved(TqdDownload& entry, IniFile& record);
    // A download-only run, before the archive's rename into the folder: the
    // entry describes the new archive and the plan's `placing` hears of it.
    // Throws FileError.
    void describeForFolder(TqdDownload& entry, std::int64_t size, const Sha256Digest& sha256, bool vouched);
    int indexOf(const TqdDownload& entry) const;
    // Where the entry's archive is saved: the staging folder, or the folder
    // that a download-only run fills.
    std::string savedArchivePath(const std::string& name) const;
    const std::string& archiveFolder() const;
    // False, after the error line, when the folder's file system cannot hold
    // a file of `length` bytes.
    bool fitsFileSystem(const std::string& name, std::int64_t length);
    // An install from a portable folder: the archive checked and copied into
    // the staging folder, then installed and recorded. No request is sent.
    void takeFromFolder(int index, IniFile& record);
    // The entry in hand fails for `failure`: recorded, then its lines written
    // to the log and the error list (the error list first when `errorFirst`).
    // `failedFirst` is marked failed before the lines; otherwise the caller
    // sets the status code after them.
    void report(EntryFailure failure, bool errorFirst = false, TqdDownload* failedFirst = nullptr);
    // The same for the run's own line, raised by no error.
    void report(FailureCause cause, std::string line, bool errorFirst = false,
                TqdDownload* failedFirst = nullptr);
    // "Saving to [" + archivePath + "]", logged as an archive is put in place.
    void logSaving(const std::string& archivePath);
    // The version note of the archive about to be renamed to `archivePath`.
    void noteBeforeRename(const TqdDownload& entry, const std::string& archivePath, std::int64_t size);
    // A finished archive of `size` bytes put in place: its version note
    // written, then `rename` moves it to `archivePath`.
    void placeWithNote(const TqdDownload& entry, const std::string& archivePath, std::int64_t size,
                       const std::function<void()>& rename);
    // The entry's archive did not install: failed, with the installer's lines.
    void failInstall(TqdDownload& entry);

    TqdDLThread& thread_;
    HttpClient& http_;
    InstallContext ctx_;
    // What the recorded version of the entry in hand installed, read before
    // its download replaces the staged archive.
    std::unique_ptr<PreviousInstall> previous_;
};

} // namespace km
