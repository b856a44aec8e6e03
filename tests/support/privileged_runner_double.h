// Shared with the fuzzer and the benchmarks: the double lives in platform/.
#pragma once

#include "platform/privileged_runner_double.h"
