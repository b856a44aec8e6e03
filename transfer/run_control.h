// Starting an install run and noticing its end, for either front end. The
// front end writes the command word only through these.
#pragma once

#include "transfer/service_thread.h"

#include <optional>
#include <string>

namespace km {

// Start Install: command 3. The run begins within one turn of the thread.
void startInstallRun(TqdDLThread& thread);

// The end of a run, noticed once: when the word reads -1 it goes back to 0
// and LastAction is emptied, and the error lines the run collected come back
// (empty when none). Nothing while a run lasts or no run has ended.
std::optional<std::string> takeRunEnd(TqdDLThread& thread);

// The choice a package row starts with for a catalogue state (0 new, 1 other
// version, 2 this version): 0 act on the package, 1 leave it.
int initialChoice(int catalogueState);

// A choice made for an entry: it becomes iState, and a second choice marks
// the entry skipped (a first choice never sets the code back).
void applyChoice(TqdDownload& entry, int choice);

} // namespace km
