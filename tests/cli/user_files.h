// The user's own files, planted everywhere an operation of the manager can
// reach, and the check afterwards that each one is still in place, byte for
// byte, and that the manager left none of its temporary files behind.
#pragma once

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

} // namespace km::test
