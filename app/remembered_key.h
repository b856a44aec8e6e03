// The remembered customer key lives in the core, shared with the command line.
#pragma once

#include "catalogue/remembered_key.h"

namespace km::app {
using km::takeRememberedKey;
} // namespace km::app
