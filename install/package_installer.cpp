/*
 * Installs a package archive into the folder its kind calls for, and reports failures as log
 * lines, notices and a false result. The entries are first planned and placed on paper, which
 * marks what an update can leave alone; then a pool inflates the pooled ones and may write them
 * ahead, while the installing thread goes through the plan in order and decides what becomes of
 * each. Small entries come from the pool, the others are streamed in turn. The standing files, the
 * unplaced entries and the previous install are shared by these steps and belong to the package in
 * hand, so one installer handles one package at a time.
 */
#include "install/package_installer.h"

#include "install/aax_copy.h"
#include "install/archive_reader.h"
#include "install/entry_inflater.h"
#include "install/entry_plan.h"
#include "install/entry_writer.h"
#include "install/file_placement.h"
#include "install/guarded_file.h"
#include "install/inflate_pool.h"
#include "install/mono_twin.h"
#include "install/new_folders.h"
#include "install/package_kind.h"
#include "install/path_hashes.h"
#include "install/previous_install.h"
#include "install/safe_paths.h"
#include "install/staged_archive.h"
#include "install/target_layout.h"
#include "local/archive_names.h"
#include "local/file_io.h"
#include "local/path_text.h"

#include <algorithm>
#include <exception>
#include <libdeflate.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace km {

// An empty result is no error: installEntries then goes through the archive without a writer, so
// pooled entries are still inflated and checked but no file is made of them.
std::optional<std::string> destinationFolder(const Folders& folders, std::string_view archiveName) {
    switch (kindOf(archiveName).folder) {
    case PackageFolder::Content:
        return folders.content;
    case PackageFolder::Components:
        return folders.components;
    case PackageFolder::Vst:
        return folders.vst;
    case PackageFolder::Applications:
        return folders.applications;
    case PackageFolder::Staging:
        return folders.staging;
    case PackageFolder::None:
        break;
    }
    return std::nullopt;
}

bool isAaxArchive(std::string_view archiveName) {
    return kindOf(archiveName).aax;
}

PackageInstaller::PackageInstaller(InstallContext context) : ctx_(std::move(context)) {}

void PackageInstaller::log(std::string_view text) {
    ctx_.log.write(text);
}

// The file name without its folders decides the package's kind and labels its error lines; the id
// taken from that name labels its notices.
bool PackageInstaller::LoadAddon(const std::string& archivePath) {
    const std::string archiveName(afterLastSlash(archivePath));
    const std::string id(archiveIdOf(archiveName));
    return installArchive(archivePath, archiveName, id);
}

// `previous` is kept as a bare pointer, so it must outlive the call. Null means there is nothing
// to update from: no entry is marked unchanged and no dropped file is removed.
bool PackageInstaller::installStaged(std::string_view id, PreviousInstall* previous) {
    previous_ = previous;
    return installArchive(stagedArchivePath(ctx_.folders, id), stagedArchiveName(id), std::string(id));
}

// Two kinds of failure end in false: entries that did not decompress are counted while the others
// are still installed, and an exception from installEntries ends the package at that entry.
// Entries that could not be placed change neither; they are told in a notice beside the outcome.
bool PackageInstaller::installArchive(const std::string& archivePath, const std::string& archiveName,
                                      const std::string& packageId) {
    // Both are made anew for each package, otherwise the notices below would repeat the files kept
    // and entries missed by the package before.
    standing_.emplace(ctx_.log, previous_);
    unplaced_ = UnplacedEntries();
    bool ok = false;
    try {
        log("");
        log("Processing [" + archivePath + "]");
        const std::size_t failed = installEntries(archivePath, archiveName);
        // A package with an entry that did not inflate failed: the log says so.
        log(failed == 0 ? std::string("Installation Completed")
                        : "Installation Failed: " + std::to_string(failed) +
                              (failed == 1 ? " entry" : " entries") + " did not decompress");
        log("");
        ok = failed == 0;
    } catch (const std::exception& e) {
        reportInstallationError(archiveName, e.what());
    } catch (...) {
        reportInstallationError(archiveName, "Unknown error");
    }
    // Files renamed aside are told also when the package failed after them.
    try {
        // An empty line means no file was kept aside. The separate try keeps a failing notice from
        // changing the outcome or skipping reportUnplaced.
        if (std::string line = standing_->keptLine(ctx_.folders.home); !line.empty())
            ctx_.reporter.addNotice({packageId, NoticeKind::Kept, std::move(line)});
    } catch (...) {
        // The log lines name each file kept.
    }
    reportUnplaced(packageId);
    return ok;
}

// True means the entry is to be skipped, with the reason already logged. A target outside the
// destination also joins the unplaced notice, while a refusal is logged and nothing more.
bool PackageInstaller::notPlaced(const Placement& place, std::string_view relativePath) {
    if (place.outside) {
        pathError(place.target, relativePath);
        return true;
    }
    if (!place.refusal.empty()) {
        log(place.refusal);
        return true;
    }
    return false;
}

// The log gets the full target, the notice the path inside the archive. Used for targets outside
// the destination and for those whose folder could not be made.
void PackageInstaller::pathError(const std::string& target, std::string_view relativePath) {
    log(pathErrorLine(target));
    unplaced_.add(NormalizeSlashes(relativePath));
}

void PackageInstaller::reportUnplaced(const std::string& packageId) {
    if (unplaced_.empty())
        return;
    // The package's outcome stays; what is missing of it is told beside it.
    try {
        ctx_.reporter.addNotice({packageId, NoticeKind::Warning, unplaced_.notice(packageId)});
    } catch (...) {
        // Nothing is left to report it to; the log has each entry.
    }
}

// The last action becomes the end of the line, as in "... @Saving /path/file", so each step has to
// set its action before it can throw. Log and error list are tried separately because this runs
// inside the catch blocks of installArchive, and an exception from either would escape from there.
void PackageInstaller::reportInstallationError(const std::string& archiveName, std::string_view message) {
    const std::string text =
        "Installation Error: " + std::string(message) + " @" + ctx_.reporter.lastAction();
    try {
        log(text);
    } catch (...) {
        // The error line still reaches the error list.
    }
    try {
        ctx_.reporter.addError("[" + archiveName + "] " + text);
    } catch (...) {
        // Nothing is left to report it to.
    }
}

// Has to run before the pool is made: it clears `pooled` on unchanged entries, and the pool's list
// is drawn from the plan after that. `written` collects the names of the new version, which later
// tell removeDropped what to spare.
TargetLayout PackageInstaller::placeEntries(const std::string& destination, const std::string& archiveName,
                                            const ArchiveReader& reader, bool update, EntryPlan& plan,
                                            PathHashes& written) {
    written.reserve(plan.entries.size());
    TargetLayout layout(destination);
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        PlannedEntry& entry = plan.entries[i];
        if (entry.finderStore)
            continue;
        const Placement place = placeFile(destination, entry.relativePath, archiveName);
        layout.add(place);
        // The layout has seen the place by now, but a refused entry, or one with a planning error,
        // does not count as part of the new version.
        if (!place.refusal.empty() || plan.errorOf(i))
            continue;
        written.add(place.target);
        if (!place.twin.empty())
            written.add(place.twin);
        // `update` is true only with a previous install, so the pointer is not null here. The main
        // loop takes nothing from the pool for an unchanged entry, hence `pooled` must be cleared
        // along with it.
        if (update && previous_->leavesInPlace(reader, entry.extent(), place)) {
            entry.unchanged = true;
            entry.pooled = false;
        }
    }
    return layout;
}

// Returns how many entries did not decompress; other failures are thrown. Log lines come in the
// plan's order, whatever order the pool finishes in.
std::size_t PackageInstaller::installEntries(const std::string& archivePath, const std::string& archiveName) {
    ctx_.reporter.setLastAction("Initialize");
    std::size_t failed = 0;
    bool copyAax = false;
    {
        // The block closes all of this before the AAX copy. Locals go in reverse order, so the
        // pool ends before the writer whose hook it calls and before the reader it reads from;
        // keep the declarations in this order.
        ArchiveReader reader(archivePath);
        ctx_.reporter.setLastAction("Check manifest");
        ArchiveEntries entries = reader.entries();
        // These checks stand ahead of the sweep and the first write, so an archive they reject
        // leaves the destination as it was.
        requireEntryBytes(entries);
        requirePackageArchive(entries, archiveName);
        const std::optional<std::string> destination = destinationFolder(ctx_.folders, archiveName);
        const bool aaxArchive = isAaxArchive(archiveName);
        EntryPlan plan = planEntries(std::move(entries), ctx_.streamThreshold);
        // An update (not the same archive again) leaves the entries that did
        // not change as they stand: they are not even inflated.
        const bool update = previous_ != nullptr && !previous_->isArchive(archivePath);
        PathHashes written; // every target and twin of the new version
        std::optional<EntryWriter> writer;
        // One guard for the package: the file system is asked by bytes
        // written, not once per file.
        DiskSpaceGuard guard(destination.value_or(std::string()));
        if (destination) {
            // The sweep has to be over before the pool starts, since the pool's hook may write new
            // files into the same folders.
            TargetLayout layout = placeEntries(*destination, archiveName, reader, update, plan, written);
            layout.finish();
            // Temporary files that a kill left in these folders would stay for good.
            sweepTempFolders(*destination, layout.takeFolders());
            writer.emplace(*destination, archiveName, plan.entries, std::move(layout), guard);
        }
        EntryInflater streaming; // entries inflated piece by piece, in turn
        // A thread count of 0 or less in the context leaves the choice to inflateThreadCount().
        // Without a writer the hook is empty and results just wait to be taken.
        InflatePool pool(reader, pooledExtents(plan.entries), ctx_.streamThreshold, ctx_.inflateBudget,
                         ctx_.inflateThreads > 0 ? ctx_.inflateThreads : inflateThreadCount(),
                         writer ? writer->hook() : InflatePool::Finish());

        for (std::size_t i = 0; i < plan.entries.size(); ++i) {
            const PlannedEntry& entry = plan.entries[i];
            // Asked between entries, so one in progress is finished first. The throw makes
            // installArchive return false, and the removal of dropped files is not reached.
            if (ctx_.stop && ctx_.stop->load())
                throw InstallStopped();
            std::string action("Decompress ");
            ctx_.reporter.setLastAction(action.append(plan.lineOf(entry)));
            log(ctx_.reporter.lastAction());
            if (entry.finderStore) {
                log("Skipped finder store file");
                continue;
            }
            const std::string_view relativePath = entry.relativePath;
            // An unchanged AAX entry still asks for the copy to the system folder, so that copy is
            // made even when an update changes nothing.
            if (entry.unchanged) {
                copyAax = copyAax || aaxArchive;
                log("Unchanged [" + placeFile(*destination, relativePath, archiveName).target + "]");
                continue;
            }
            // A planning error waits for its entry's turn: the entries before it are installed,
            // and the last action names the right entry.
            if (const std::exception_ptr error = plan.errorOf(i)) {
                std::rethrow_exception(error);
            }
            if (entry.pooled) {
                // Must live until the entry is written, because the views passed on below point
                // into its output.
                const TakenEntry taken(pool);
                if (taken->error) {
                    std::rethrow_exception(taken->error);
                }
                // A result that is neither ok nor an exception falls through to streamEntry, which
                // alone decides whether the entry counts as failed.
                if (taken->ok) {
                    if (destination) {
                        copyAax = copyAax || aaxArchive;
                        if (taken->staged)
                            keepWritten(*taken->staged, relativePath,
                                        taken->output.bytes ? std::optional(taken->output.view())
                                                            : std::nullopt,
                                        guard);
                        else
                            writeFile(*destination, relativePath, archiveName, taken->output.view(), guard);
                    }
                    continue;
                }
            }
            // False counts the entry and the loop goes on, unlike an exception, which ends the
            // package.
            if (!streamEntry(reader, entry.extent(), destination, relativePath, archiveName, streaming, guard,
                             copyAax)) {
                ++failed;
            }
        }
        // Reached only when no entry threw. Entries that failed to decompress are in `written`
        // too, so their older files are not taken for dropped ones.
        if (update && destination)
            for (const std::string& removed : previous_->removeDropped(written))
                log("Removed [" + removed + "]");
    }
    // Runs even when some entries were counted as failed, but not after an exception.
    if (copyAax) {
        log("Copying AAX to system folder...");
        CopyAAX1(ctx_.folders, ctx_.privileged, ctx_.log);
        log("...Done");
    }
    return failed;
}

void PackageInstaller::reportDecompressionError(const std::string& archiveName,
                                                const EntryInflater& inflater) {
    const std::string message = inflater.errorLine();
    log(message);
    ctx_.reporter.addError("[" + archiveName + "] " + message);
}

// For bytes held in memory that the pool did not write ahead. Returning without a write is no
// failure of the package.
void PackageInstaller::writeFile(const std::string& destination, std::string_view relativePath,
                                 const std::string& archiveName, std::string_view contents,
                                 DiskSpaceGuard& guard) {
    const Placement place = placeFile(destination, relativePath, archiveName);
    if (notPlaced(place, relativePath))
        return;
    const std::string& target = place.target;
    // The checksum is passed as a callable, so nothing is hashed until it is asked for. An
    // Adler-32 starts from 1, not 0.
    const NewBytes bytes{contents.size(),
                         [contents] { return libdeflate_adler32(1, contents.data(), contents.size()); }};
    if (leftStanding(place, bytes, contents, guard))
        return;
    log("Installing [" + target + "]");

    const std::string folder = folderOf(target);
    if (!dirExists(folder)) {
        makeDirs(folder);
    }
    // Looked at again after makeDirs: a folder still absent costs this entry alone, and the
    // package goes on.
    if (!dirExists(folder)) {
        pathError(target, relativePath);
        return;
    }
    ctx_.reporter.setLastAction("Saving " + target);
    GuardedFile file(target, guard);
    file.write(contents);
    file.commit();
    fileWritten(place, contents, guard);
}

// True when the target holds the new bytes already and nothing is left to write. The twin is still
// seen to, as it may be missing or outdated beside an intact stereo file.
bool PackageInstaller::leftStanding(const Placement& place, const NewBytes& bytes,
                                    std::optional<std::string_view> contents, DiskSpaceGuard& guard) {
    if (!standing_->alreadyInPlace(place.target, bytes))
        return false;
    log("Unchanged [" + place.target + "]");
    if (isBundleExecutable(place.target))
        ::chmod(place.target.c_str(), 0755); // the mode, not the bytes: the file keeps its mtime
    placeTwin(place, contents, guard);
    return true;
}

// Settles, on the installing thread, a file the pool dealt with earlier: confirm one already in
// place, drop one whose bytes stand there already, or commit it now. Without `contents` the twin
// is made by reading the target back.
void PackageInstaller::keepWritten(StagedWrite& staged, std::string_view relativePath,
                                   std::optional<std::string_view> contents, DiskSpaceGuard& guard) {
    const Placement& place = staged.place;
    if (notPlaced(place, relativePath))
        return;
    if (staged.isPlacedAhead()) {
        // Nothing stood at the target: the file went into place on the pool.
        log("Installing [" + place.target + "]");
        ctx_.reporter.setLastAction("Saving " + place.target);
        staged.confirm();
        fileWritten(place, contents, guard);
        return;
    }
    // What stands at the target is left when it holds these bytes already,
    // or kept aside when it is the user's; then the file written ahead goes.
    if (staged.file &&
        leftStanding(place, {staged.size, [&staged] { return staged.adler; }}, contents, guard)) {
        // Dropped without commit(), so the standing file is not replaced.
        staged.file.reset();
        return;
    }
    log("Installing [" + place.target + "]");
    // Failures met on the pool were stored in `staged` and surface here, in the entry's turn and
    // after its "Installing" line.
    if (staged.pathError) {
        pathError(place.target, relativePath);
        return;
    }
    ctx_.reporter.setLastAction("Saving " + place.target);
    if (staged.error)
        std::rethrow_exception(staged.error);
    staged.file->commit();
    fileWritten(place, contents, guard);
}

// The common end of writing, for files that have reached their target; the twin may be read from
// there, so call it after commit() or confirm().
void PackageInstaller::fileWritten(const Placement& place, std::optional<std::string_view> contents,
                                   DiskSpaceGuard& guard) {
    const std::string& target = place.target;
    if (isBundleExecutable(target)) {
        // The result is not checked: a mode that does not take is no failure.
        ::chmod(target.c_str(), 0755);
        log("Adjusted permissions");
    }
    placeTwin(place, contents, guard);
}

// Brings the mono twin in line with the stereo file at the target, which must be in place already
// when `contents` is empty.
void PackageInstaller::placeTwin(const Placement& place, std::optional<std::string_view> contents,
                                 DiskSpaceGuard& guard) {
    if (place.twin.empty())
        return;
    ctx_.reporter.setLastAction("CSTOCM [" + place.target + "]");
    // Stays 0 when stat fails. No twin can be made of 0 bytes, so that case goes to CStoCM, which
    // accepts an existing regular file and otherwise throws.
    std::uint64_t length = 0;
    if (contents) {
        length = contents->size();
    } else if (struct stat st{}; ::stat(place.target.c_str(), &st) == 0) {
        length = static_cast<std::uint64_t>(st.st_size);
    }
    // Nothing at the twin's name, or no twin to be made of the file: as CStoCM decides.
    if (!pathExists(place.twin) || !twinCanBeMade(length)) {
        // With 9 stereo bytes the last group holds a single byte (9 % 4 = 1): CStoCM leaves a
        // regular file at the twin's name alone, and with nothing there it throws StreamReadError.
        CStoCM(ctx_, place.target, place.twin, contents, &guard);
        return;
    }
    // The length is known without making the twin: 10 stereo bytes give 10 / 4 * 2 + 2 = 6. The
    // checksum may have to read the whole stereo file, so it too waits until asked for.
    const NewBytes twin{monoTwinLength(length), [&] { return monoTwinAdler(contents, place.target); }};
    // writeMonoTwin and not CStoCM, which would return at the sight of the outdated twin.
    if (!standing_->twinAlreadyInPlace(place.twin, place.target, twin))
        writeMonoTwin(ctx_, place.target, place.twin, contents, &guard);
}

} // namespace km
