// Shared with the benchmarks: the rig lives in bench/support.
#pragma once

#include "bench/support/window_rig.h"
