#!/usr/bin/env bash
# Builds and runs every test: formatting check, the whole tree under
# AddressSanitizer and UndefinedBehaviorSanitizer with warnings as errors, the
# transfer and install tests again under ThreadSanitizer, the Debian packages (built,
# installed, run and purged by scripts/package-check.sh) and the archive reader
# fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp

echo "== formatting"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ ${#sources[@]} -gt 0 ]; then
  clang-format --dry-run --Werror "${sources[@]}"
fi

echo "== build and test (address, undefined)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKM_WERROR=ON -DKM_SANITIZE="address;undefined" -DKM_BUILD_BENCH=OFF
cmake --build build/asan -j "$jobs"
(cd build/asan && ctest --output-on-failure -j "$jobs" --timeout 900)

echo "== HTTPS end-to-end (test authority in the system's store while it runs)"
./scripts/https-e2e.sh build/asan

echo "== transfer and install tests (thread)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKM_WERROR=ON -DKM_SANITIZE=thread -DKM_BUILD_APP=OFF -DKM_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs"
(cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --output-on-failure -j "$jobs" --timeout 900 -L 'transfer|install')

echo "== Debian packages"
scripts/package-check.sh

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzing"
  scripts/fuzz.sh 60
fi
