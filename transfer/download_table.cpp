/*
 * Returns a table entry to its idle state for reuse.
 */
#include "transfer/download_table.h"

namespace km {

void TqdDownload::reset() {
    InUse = false;
    Installed = false;
    iState = 0;
    dState = kPending;
}

} // namespace km
