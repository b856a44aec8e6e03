// What the package installer needs from its caller: the folders, the log, the
// current-step text, the error list and the privileged runner. The service
// thread provides it in the program; tests provide their own.
#pragma once

#include "local/activity_log.h"
#include "local/folders.h"
#include "platform/privileged_runner.h"

#include <string>
#include <string_view>

namespace km {

class InstallReporter {
public:
    virtual ~InstallReporter() = default;
    virtual void setLastAction(std::string_view text) = 0; // cut to 255 characters by the holder
    virtual std::string lastAction() const = 0;
    virtual void addError(std::string_view line) = 0; // appends CR LF + line
};

struct InstallContext {
    const Folders& folders;
    ActivityLog& log;
    InstallReporter& reporter;
    platform::PrivilegedRunner& privileged;
};

} // namespace km
