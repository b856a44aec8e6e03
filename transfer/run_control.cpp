#include "transfer/run_control.h"

namespace km {

void startInstallRun(TqdDLThread& thread) {
    if (!thread.takeCommandWord(kCommandInstallRun))
        throw RunRefused();
}

std::optional<std::string> takeRunEnd(TqdDLThread& thread) {
    int finished = kCommandRunFinished;
    // Back to 0 first, so that a caller that looks again while it shows the
    // errors does not come here a second time.
    if (!thread.dldCommand.compare_exchange_strong(finished, kCommandIdle))
        return std::nullopt;
    thread.LastAction.clear();
    return thread.Errors.get();
}

int initialChoice(int catalogueState) {
    return catalogueState == kThisVersionInstalled ? kChoiceSkip : kChoiceInstall;
}

void applyChoice(TqdDownload& entry, int choice) {
    entry.iState = choice;
    if (choice > kChoiceInstall)
        entry.dState = kSkipped;
}

} // namespace km
