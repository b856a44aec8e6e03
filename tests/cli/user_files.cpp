/*
 * Plants files and links on disk, remembers what each should hold, and later compares the disk
 * with that memory. UserFiles accepts an item at its own path alone, while UserFilesInTheWay also
 * accepts it under one of the names for kept files. Both look without following links, so a link
 * put in place of a file doesn't pass for the file. The free functions prepare folders and
 * archives for tests, or read back traces of a run: leftover temporary files, a path in the log,
 * file stamps.
 */
#include "tests/cli/user_files.h"

#include "local/file_io.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace km::test {

namespace fs = std::filesystem;

// Planting again at the same path replaces the expected bytes, which is how a test plays a user
// editing an installed file.
void UserFiles::plant(const std::string& path, const std::string& contents) {
    makeDirs(fs::path(path).parent_path().string());
    writeFileAtomic(path, contents);
    files_[path] = contents;
}

// Unlike a planted file, a link can't replace something: create_symlink throws when the name is
// taken. The target is remembered as spelled and compared as text later.
void UserFiles::plantLink(const std::string& link, const std::string& target) {
    makeDirs(fs::path(link).parent_path().string());
    fs::create_symlink(target, link);
    links_[link] = target;
}

std::vector<std::string> UserFiles::lost() const {
    std::vector<std::string> lines;
    for (const auto& [path, contents] : files_) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            lines.push_back("gone: " + path);
        else if (!S_ISREG(st.st_mode) || readWholeFile(path) != contents)
            lines.push_back("changed: " + path);
    }
    // For a missing path symlink_status reports "not found" instead of throwing, and read_symlink
    // is then not reached.
    for (const auto& [link, target] : links_) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(link, ec)) || fs::read_symlink(link, ec).string() != target)
            lines.push_back("link gone or changed: " + link);
    }
    return lines;
}

// The whole name must match, so ".km0123456789ab.tmp" counts and "a.km0123456789ab.tmp" does not.
// Errors don't throw: a folder that can't be opened gives an empty list, and an error on the way
// ends the walk with what was found so far.
std::vector<std::string> temporaryFilesBelow(const std::string& folder) {
    static const std::regex temporary(R"(\.km[0-9a-f]{12}\.tmp|\.download-.*)");
    std::vector<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec))
        if (std::regex_match(it->path().filename().string(), temporary))
            found.push_back(it->path().string());
    return found;
}

// The text names its bundle, so a preset that ended up in another bundle shows as changed.
void plantPresetsInBundles(UserFiles& mine, const std::vector<std::string>& bundles) {
    for (const std::string& bundle : bundles)
        mine.plant(bundle + "/Contents/Resources/mypreset.txt", "the user's preset for " + bundle);
}

void plantUserArchives(UserFiles& mine, const std::string& staging, const std::string& id,
                       const std::vector<ArchiveFile>& entries) {
    std::string lower = id;
    // tolower is undefined for negative values, hence the unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const std::string bytes = buildArchive(entries);
    for (const std::string& name : {std::string("mine"), lower, id + "-3.0.3"})
        mine.plant(staging + "/" + name + ".qxp3", bytes);
}

void writeSystemLinkFile(const std::string& dataFolder, const std::string& line) {
    makeDirs(dataFolder);
    writeFileAtomic(dataFolder + "/sllink.txt", "\xEF\xBB\xBF" + line + "\n");
}

std::string libraryNamedInLog(const std::string& logPath) {
    const std::string log = readWholeFile(logPath);
    const std::size_t at = log.rfind("ASPATH=");
    if (at == std::string::npos)
        return {};
    // 7 is the length of "ASPATH=". If the last line has no newline, find returns npos, the count
    // stays huge and substr stops at the end of the log.
    return log.substr(at + 7, log.find('\n', at) - at - 7);
}

// The old folder is saved before the change. The current folder belongs to the whole process, so
// nested objects must end in reverse order.
InFolder::InFolder(const std::string& folder) : before_(fs::current_path().string()) {
    makeDirs(folder);
    fs::current_path(folder);
}

// The error code keeps a vanished folder from throwing out of the destructor, which would end the
// process.
InFolder::~InFolder() {
    std::error_code ec;
    fs::current_path(before_, ec);
}

// The key stays the original path wherever the file is moved. After a second planting there, a
// kept copy of the earlier bytes no longer counts as found.
void UserFilesInTheWay::plant(const std::string& path, const std::string& contents) {
    makeDirs(fs::path(path).parent_path().string());
    writeFileAtomic(path, contents);
    files_[path] = contents;
}

void UserFilesInTheWay::plantLink(const std::string& link, const std::string& target) {
    makeDirs(fs::path(link).parent_path().string());
    fs::create_symlink(target, link);
    links_[link] = target;
}

// Tries ten names in turn: the path, then ".korvane-save", then "-2" to "-9" after that. A place
// holding something else is passed over, so a product file at the path doesn't hide the user's
// copy beside it.
std::string UserFilesInTheWay::whereNow(const std::string& path) const {
    std::vector<std::string> places{path, path + ".korvane-save"};
    for (int n = 2; n <= 9; ++n)
        places.push_back(path + ".korvane-save-" + std::to_string(n));
    for (const std::string& place : places) {
        struct stat st {};
        if (::lstat(place.c_str(), &st) != 0)
            continue;
        if (const auto file = files_.find(path);
            file != files_.end() && S_ISREG(st.st_mode) && readWholeFile(place) == file->second)
            return place;
        std::error_code ec;
        if (const auto link = links_.find(path); link != links_.end() && S_ISLNK(st.st_mode) &&
                                                 fs::read_symlink(place, ec).string() == link->second)
            return place;
    }
    return {};
}

std::vector<std::string> UserFilesInTheWay::lost() const {
    std::vector<std::string> lines;
    for (const std::string& path : paths())
        if (whereNow(path).empty())
            lines.push_back("neither in place nor kept beside: " + path);
    return lines;
}

// Lost items are not counted: with one in place, two beside and one lost, the result is 2.
std::size_t UserFilesInTheWay::keptBeside() const {
    std::size_t count = 0;
    for (const std::string& path : paths()) {
        const std::string now = whereNow(path);
        if (!now.empty() && now != path)
            ++count;
    }
    return count;
}

std::vector<std::string> UserFilesInTheWay::paths() const {
    std::vector<std::string> all;
    for (const auto& [path, contents] : files_)
        all.push_back(path);
    for (const auto& [link, target] : links_)
        all.push_back(link);
    return all;
}

// A missing path gets no entry, so a file that vanishes between two calls makes the maps differ.
std::map<std::string, FileStamp> stampsOf(const std::vector<std::string>& paths) {
    std::map<std::string, FileStamp> stamps;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0)
            stamps[path] = {st.st_ino, st.st_mtim};
    }
    return stamps;
}

} // namespace km::test
