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
#include "install/safe_paths.h"
#include "install/staged_archive.h"
#include "local/file_io.h"
#include "local/path_text.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace km {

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

PackageInstaller::PackageInstaller(InstallContext context) : ctx_(context) {}

void PackageInstaller::log(std::string_view text) {
    ctx_.log.write(text);
}

bool PackageInstaller::LoadAddon(const std::string& archivePath) {
    return installArchive(archivePath, std::string(afterLastSlash(archivePath)));
}

bool PackageInstaller::installStaged(std::string_view id) {
    return installArchive(stagedArchivePath(ctx_.folders, id), stagedArchiveName(id));
}

bool PackageInstaller::installArchive(const std::string& archivePath, const std::string& archiveName) {
    try {
        log("");
        log("Processing [" + archivePath + "]");
        const bool failed = installEntries(archivePath, archiveName);
        log("Installation Completed");
        log("");
        return !failed;
    } catch (const std::exception& e) {
        reportInstallationError(archiveName, e.what());
    } catch (...) {
        reportInstallationError(archiveName, "Unknown error");
    }
    return false;
}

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

bool PackageInstaller::installEntries(const std::string& archivePath, const std::string& archiveName) {
    ctx_.reporter.setLastAction("Initialize");
    bool failed = false;
    bool copyAax = false;
    {
        ArchiveReader reader(archivePath);
        ctx_.reporter.setLastAction("Check manifest");
        ArchiveEntries entries = reader.entries();
        requireEntryBytes(entries);
        const std::optional<std::string> destination = destinationFolder(ctx_.folders, archiveName);
        const bool aaxArchive = isAaxArchive(archiveName);
        const std::vector<PlannedEntry> plan = planEntries(std::move(entries), ctx_.streamThreshold);
        std::vector<std::string> targets;
        if (destination) {
            // Temporary files that a kill left in these folders would stay for good.
            for (const PlannedEntry& entry : plan)
                if (!entry.archived.parts.finderStore)
                    targets.push_back(
                        placeFile(*destination, entry.archived.parts.relativePath, archiveName).target);
            sweepTempFiles(*destination, targets);
        }
        // One guard for the package: the file system is asked by bytes
        // written, not once per file.
        DiskSpaceGuard guard(destination.value_or(std::string()));
        EntryInflater streaming; // entries inflated piece by piece, in turn
        std::optional<EntryWriter> writer;
        if (destination)
            writer.emplace(*destination, archiveName, plan, targets, guard);
        std::vector<std::string>().swap(targets);
        InflatePool pool(reader, pooledExtents(plan), ctx_.streamThreshold, ctx_.inflateBudget,
                         ctx_.inflateThreads > 0 ? ctx_.inflateThreads : inflateThreadCount(),
                         writer ? writer->hook() : InflatePool::Finish());

        for (std::size_t i = 0; i < plan.size(); ++i) {
            const PlannedEntry& entry = plan[i];
            if (ctx_.stop && ctx_.stop->load())
                throw InstallStopped();
            ctx_.reporter.setLastAction("Decompress " + entry.archived.line);
            log(ctx_.reporter.lastAction());
            if (entry.archived.parts.finderStore) {
                log("Skipped finder store file");
                continue;
            }
            if (entry.error) {
                std::rethrow_exception(entry.error);
            }
            if (entry.pooled) {
                const TakenEntry taken(pool);
                if (taken->error) {
                    std::rethrow_exception(taken->error);
                }
                if (taken->ok) {
                    if (destination) {
                        copyAax = copyAax || aaxArchive;
                        if (taken->staged)
                            keepWritten(*taken->staged,
                                        taken->output.bytes ? std::optional(taken->output.view())
                                                            : std::nullopt,
                                        guard);
                        else
                            writeFile(*destination, entry.archived.parts.relativePath, archiveName,
                                      taken->output.view(), guard);
                    }
                    continue;
                }
            }
            if (!streamEntry(reader, entry.extent(), destination, entry.archived.parts.relativePath,
                             archiveName, streaming, guard, copyAax)) {
                failed = true;
            }
        }
    }
    if (copyAax) {
        log("Copying AAX to system folder...");
        CopyAAX1(ctx_.folders, ctx_.privileged);
        log("...Done");
    }
    return failed;
}

void PackageInstaller::reportDecompressionError(const std::string& archiveName,
                                                const EntryInflater& inflater) {
    const std::string message = "Decompression error! " + inflater.error();
    log(message);
    ctx_.reporter.addError("[" + archiveName + "] " + message);
}

void PackageInstaller::writeFile(const std::string& destination, const std::string& relativePath,
                                 const std::string& archiveName, std::string_view contents,
                                 DiskSpaceGuard& guard) {
    const Placement place = placeFile(destination, relativePath, archiveName);
    if (!place.refusal.empty()) {
        log(place.refusal);
        return;
    }
    const std::string& target = place.target;
    log("Installing [" + target + "]");

    const std::string folder = folderOf(target);
    if (!dirExists(folder)) {
        makeDirs(folder);
    }
    if (!dirExists(folder)) {
        log("Path Error [" + target + "]");
        return;
    }
    ctx_.reporter.setLastAction("Saving " + target);
    GuardedFile file(target, guard);
    file.write(contents);
    file.commit();
    fileWritten(place, contents, guard);
}

void PackageInstaller::keepWritten(StagedWrite& staged, std::optional<std::string_view> contents,
                                   DiskSpaceGuard& guard) {
    const Placement& place = staged.place;
    if (!place.refusal.empty()) {
        log(place.refusal);
        return;
    }
    log("Installing [" + place.target + "]");
    if (staged.pathError) {
        log("Path Error [" + place.target + "]");
        return;
    }
    ctx_.reporter.setLastAction("Saving " + place.target);
    if (staged.error)
        std::rethrow_exception(staged.error);
    staged.file->commit();
    fileWritten(place, contents, guard);
}

void PackageInstaller::fileWritten(const Placement& place, std::optional<std::string_view> contents,
                                   DiskSpaceGuard& guard) {
    const std::string& target = place.target;
    if (isBundleExecutable(target)) {
        // The result is not checked: a mode that does not take is no failure.
        ::chmod(target.c_str(), 0755);
        log("Adjusted permissions");
    }
    if (!place.twin.empty()) {
        CStoCM(ctx_, target, place.twin, contents, &guard);
    }
}

} // namespace km
