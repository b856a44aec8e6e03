// Handlers whose work is written in files of their own as it lands. Each one
// here leaves this file when its real body is added elsewhere.
#include "app/main_window.h"

#include "transfer/service_thread.h"

namespace km::app {

void TformD::bConnectClick() {}

} // namespace km::app
