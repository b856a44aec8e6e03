// The user's own files, planted everywhere an operation of the manager can
// reach, and the check afterwards that each one is still in place, byte for
// byte, and that the manager left none of its temporary files behind.
#pragma once

#include "install/archive_writer.h"

#include <ctime>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace km::test {

class UserFiles {
public:
    // A file of the user's (its folders made as needed).
    void plant(const std::string& path, const std::string& contents);
    // A link of the user's, which must stay a link to `target`.
    void plantLink(const std::string& link, const std::string& target);
    // One line for each planted file or link that is gone or differs.
    std::vector<std::string> lost() const;

private:
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> links_;
};

// The manager's temporary files below `folder`, links not followed: cut
// writes (".km" + 12 hex digits + ".tmp") and downloads (".download-…").
std::vector<std::string> temporaryFilesBelow(const std::string& folder);

// Layouts of the user's files for the uninstall.

// A preset of the user's in each bundle: bundle + "/Contents/Resources/mypreset.txt".
void plantPresetsInBundles(UserFiles& mine, const std::vector<std::string>& bundles);
// Archives of the user's in the staging folder, of names like the program's
// but not its own: "mine.qxp3", `id` in lower case + ".qxp3" and `id` +
// "-3.0.3.qxp3", each holding `entries`.
void plantUserArchives(UserFiles& mine, const std::string& staging, const std::string& id,
                       const std::vector<ArchiveFile>& entries);

// Writes sllink.txt in `dataFolder` with `line` as its first line, as an
// editor would save it (UTF-8 with byte order mark).
void writeSystemLinkFile(const std::string& dataFolder, const std::string& line);
// The content folder the manager worked on, as its log's last "ASPATH=" line
// names it; empty when there is none.
std::string libraryNamedInLog(const std::string& logPath);

// Runs the test in `folder` as its current folder while it lives, as a user
// who starts the program from somewhere else.
class InFolder {
public:
    explicit InFolder(const std::string& folder);
    ~InFolder();
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::string before_;
};

// Files and links of the user's that stand where the product writes: each
// must stay in place or be kept beside it as NAME.korvane-save (or
// NAME.korvane-save-2, ...), byte for byte, a link as the same link.
class UserFilesInTheWay {
public:
    void plant(const std::string& path, const std::string& contents);
    void plantLink(const std::string& link, const std::string& target);
    // One line for each that is neither in place nor kept beside.
    std::vector<std::string> lost() const;
    // How many are kept beside rather than in place.
    std::size_t keptBeside() const;
    // The paths they were planted at.
    std::vector<std::string> paths() const;

private:
    // Where the planted `path` is now: itself or a name beside it; empty when lost.
    std::string whereNow(const std::string& path) const;

    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> links_;
};

// What tells a file written again from one left alone: its inode and
// modification time (links not followed).
struct FileStamp {
    ino_t inode = 0;
    std::timespec mtime{};
    bool operator==(const FileStamp& other) const {
        return inode == other.inode && mtime.tv_sec == other.mtime.tv_sec &&
               mtime.tv_nsec == other.mtime.tv_nsec;
    }
};
// The stamps of those of `paths` that exist.
std::map<std::string, FileStamp> stampsOf(const std::vector<std::string>& paths);

} // namespace km::test
