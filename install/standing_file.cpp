/*
 * Decides whether what stands at a path can stay, may be replaced or must first be moved aside.
 * The two public checks look up what the previous install recorded and hand inPlace a test built
 * from it. inPlace compares the standing file with the new bytes, then runs that test, and falls
 * back on keepAside. A false answer therefore comes after any rename, and each rename is
 * remembered for the line keptLine builds.
 */
#include "install/standing_file.h"

#include "install/content_cleanup.h"
#include "install/library_check.h"
#include "install/previous_install.h"
#include "local/file_io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace km {

namespace {

constexpr const char* kSaveSuffix = ".korvane-save";
// Names tried before the rename aside gives up: a bound, not a limit anyone meets.
constexpr int kSaveNames = 10000;

std::string folderPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The deepest folder that holds every one of `folders`.
std::string commonFolder(const std::vector<std::string>& folders) {
    // Needs at least one folder; keptLine returns before calling when there is none.
    std::filesystem::path common = folders.front();
    for (const std::string& folder : folders) {
        const std::filesystem::path path(folder);
        std::filesystem::path shared;
        // Whole components are compared, not letters: "/a/bc" and "/a/bd" share "/a", not "/a/b".
        for (auto a = common.begin(), b = path.begin(); a != common.end() && b != path.end() && *a == *b;
             ++a, ++b)
            shared /= *a;
        common = shared;
    }
    return common.string();
}

} // namespace

std::string keepAside(const std::string& path) {
    for (int n = 1; n <= kSaveNames; ++n) {
        std::string aside = path + kSaveSuffix;
        if (n > 1)
            aside.append("-").append(std::to_string(n));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        // The name is taken, perhaps by an earlier run's save, so the next number is tried: after
        // NAME.korvane-save comes NAME.korvane-save-2.
        if (errno == EEXIST)
            continue;
        // These two codes mean the no-replace flag is unsupported here; any other error would meet
        // the next name as well, so it ends the search.
        if (errno != EINVAL && errno != ENOSYS)
            throw FileError("Cannot rename file", path, errno);
        // A file system without the no-replace rename: look, then rename.
        if (pathExists(aside))
            continue;
        if (std::rename(path.c_str(), aside.c_str()) == 0)
            return aside;
        throw FileError("Cannot rename file", path, errno);
    }
    throw FileError("Cannot rename file", path, EEXIST);
}

StandingFiles::StandingFiles(ActivityLog& log, PreviousInstall* previous) : log_(log), previous_(previous) {}

bool StandingFiles::inPlace(const std::string& path, const NewBytes& bytes,
                            const std::function<bool(const FileSum&)>& installedByUs) {
    struct stat st {};
    // lstat does not follow a link, so a link is judged as itself and, being no regular file, ends
    // up renamed aside.
    if (::lstat(path.c_str(), &st) != 0)
        return false; // nothing there
    if (S_ISDIR(st.st_mode))
        return false; // a folder is never renamed: writing over it fails the package
    if (S_ISREG(st.st_mode)) {
        std::optional<FileSum> sum;
        // Sizes are compared first, so a file of another length is not read here, and the new
        // bytes' Adler-32 is not asked for.
        if (static_cast<std::uint64_t>(st.st_size) == bytes.size) {
            sum = sumOfRegularFile(path);
            if (sum && sum->size == bytes.size && sum->adler == bytes.adler())
                return true;
        }
        if (installedByUs) {
            // The sum is taken now only if the size test skipped it, which spares a second read of
            // the file.
            if (!sum)
                sum = sumOfRegularFile(path);
            if (sum && installedByUs(*sum))
                return false; // the program's own file: the new one replaces it
        }
    }
    // Links, special files, files whose sum could not be taken and files the test did not
    // recognise all arrive here and are treated as the user's.
    const std::string aside = keepAside(path);
    log_.write("Kept [" + path + "] as [" + aside + "]");
    keptFolders_.push_back(folderPart(path));
    return false;
}

bool StandingFiles::alreadyInPlace(const std::string& target, const NewBytes& bytes) {
    std::optional<InstalledFile> before = previous_ ? previous_->at(target) : std::nullopt;
    if (!before)
        return inPlace(target, bytes, {});
    // The record is moved into the lambda, which inPlace calls only if the bytes differ and a
    // regular file stands there.
    return inPlace(target, bytes, [this, file = std::move(*before)](const FileSum& sum) {
        return sumIsInstalled(previous_->reader(), file, sum);
    });
}

bool StandingFiles::twinAlreadyInPlace(const std::string& twin, const std::string& stereoTarget,
                                       const NewBytes& bytes) {
    std::optional<InstalledFile> before = previous_ ? previous_->at(stereoTarget) : std::nullopt;
    // The twin is looked up through its stereo file's record; if that names another twin path,
    // nothing vouches for this file and it is kept aside unless it already holds the new bytes.
    if (!before || before->twin != twin)
        return inPlace(twin, bytes, {});
    return inPlace(twin, bytes, [this, file = std::move(*before)](const FileSum& sum) {
        return sumIsTwinMade(previous_->reader(), file, sum);
    });
}

std::string StandingFiles::keptLine(const std::string& home) const {
    if (keptFolders_.empty())
        return {};
    // One folder is stored per renamed file, repeats included, so the length counts files: two
    // files from one folder give 2.
    const std::size_t count = keptFolders_.size();
    const std::string shown = folderShownToUser(commonFolder(keptFolders_), home);
    if (count == 1)
        return "Kept 1 file of yours beside the new one as NAME.korvane-save in " + shown + ".";
    return "Kept " + std::to_string(count) + " files of yours beside the new ones as NAME.korvane-save in " +
           shown + ".";
}

} // namespace km
