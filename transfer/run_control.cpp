#include "transfer/run_control.h"

namespace km {

void startInstallRun(TqdDLThread& thread) {
    thread.dldCommand = 3;
}

std::optional<std::string> takeRunEnd(TqdDLThread& thread) {
    int finished = -1;
    // Back to 0 first, so that a caller that looks again while it shows the
    // errors does not come here a second time.
    if (!thread.dldCommand.compare_exchange_strong(finished, 0))
        return std::nullopt;
    thread.LastAction.clear();
    return thread.Errors.get();
}

int initialChoice(int catalogueState) {
    return catalogueState == 2 ? 1 : 0;
}

void applyChoice(TqdDownload& entry, int choice) {
    entry.iState = choice;
    if (choice > 0)
        entry.dState = kSkipped;
}

} // namespace km
