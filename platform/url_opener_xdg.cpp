// Opens an address with the desktop's opener. The address is one argument of
// the opener's command line; no shell sees it.
#include "platform/process_runner.h"
#include "platform/url_opener.h"

namespace km::platform {

namespace {

class XdgUrlOpener : public UrlOpener {
public:
    void open(const std::string& target) override { runProgram({"xdg-open", target}); }
};

} // namespace

std::unique_ptr<UrlOpener> makeUrlOpener() {
    return std::make_unique<XdgUrlOpener>();
}

} // namespace km::platform
