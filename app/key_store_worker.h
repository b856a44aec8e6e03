// The key store worker lives in the core, shared with the command line.
#pragma once

#include "catalogue/key_store_worker.h"

namespace km::app {
using km::rememberKeyInBackground;
using km::waitForRememberedKeys;
} // namespace km::app
