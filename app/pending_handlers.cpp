// Handlers whose work is written in files of their own as it lands. Each one
// here leaves this file when its real body is added elsewhere.
#include "app/main_window.h"

#include "transfer/service_thread.h"

namespace km::app {

void TformD::Timer1Timer() {}
void TformD::bInstallClick() {}
void TformD::bCancelClick() {}
void TformD::bUninstallClick() {}
void TformD::bSkipAllClick() {}
void TformD::bReinstallAllClick() {}

// Until the window commands land, Exit cancels and closes.
void TformD::bExitClick() {
    if (dlThread)
        dlThread->dldCancel = true;
    close();
}

} // namespace km::app
