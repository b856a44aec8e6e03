// Opens an address with the desktop's opener. The address is one argument of
// the opener's command line; no shell sees it.
#include "platform/url_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace km::platform {

namespace {

// Runs argv[0] (looked up in PATH) with the other arguments and waits for it;
// its exit status, or -1 when it could not run or was killed.
int runAndWait(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp rather than fork: safe in a process that runs other threads.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class XdgUrlOpener : public UrlOpener {
public:
    void open(const std::string& target) override { runAndWait({"xdg-open", target}); }
};

} // namespace

std::unique_ptr<UrlOpener> makeUrlOpener()
{
    return std::make_unique<XdgUrlOpener>();
}

} // namespace km::platform
