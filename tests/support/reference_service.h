// Shared with the benchmarks: the fixture lives in bench/support.
#pragma once

#include "bench/support/reference_service.h"
