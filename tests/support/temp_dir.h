// Shared with the benchmarks: the fixture lives in bench/support.
#pragma once

#include "bench/support/temp_dir.h"
