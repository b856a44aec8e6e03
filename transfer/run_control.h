// Starting an install run and noticing its end, for either front end. The
// front end writes the command word only through these.
#pragma once

#include "transfer/service_thread.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace km {

// A run that cannot start because the command word is not idle (a text
// fetch or another run holds it).
class RunRefused : public std::runtime_error {
public:
    RunRefused()
        : std::runtime_error(std::string("Cannot start the install run: ") + TqdDLThread::kBusyText) {}
};

// Start Install: kCommandInstallRun, taken from kCommandIdle only; throws
// RunRefused otherwise. The run begins within one turn of the thread.
void startInstallRun(TqdDLThread& thread);

// The end of a run, noticed once: when the word reads kCommandRunFinished it
// goes back to kCommandIdle and LastAction is emptied, and the error lines the run collected come back
// (empty when none). Nothing while a run lasts or no run has ended.
std::optional<std::string> takeRunEnd(TqdDLThread& thread);

// The RowChoice a package row starts with for a CatalogueState: skip only
// the version that is installed already.
int initialChoice(int catalogueState);

// A choice made for an entry: it becomes iState, and kChoiceSkip marks the
// entry skipped (kChoiceInstall never sets the code back).
void applyChoice(TqdDownload& entry, int choice);

} // namespace km
