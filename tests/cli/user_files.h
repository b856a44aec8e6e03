// The user's own files, planted everywhere an operation of the manager can
// reach, and the check afterwards that each one is still in place, byte for
// byte, and that the manager left none of its temporary files behind.
#pragma once

#include "install/archive_writer.h"

#include <map>
#include <string>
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

} // namespace km::test
