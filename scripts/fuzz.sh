#!/usr/bin/env bash
# Fuzzes the package archive reader for the given number of seconds (default
# 60) with clang's libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
# Inputs kept in tests/install/fuzz/regressions start the corpus too (ctest replays
# them with the seeds). Fails on any crash, leak or sanitizer report, and when anything was written
# outside the fuzzer's destination folders.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
build=build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKM_BUILD_FUZZ=ON -DKM_BUILD_APP=OFF -DKM_BUILD_BENCH=OFF -DKM_WERROR=ON \
  -DKM_SANITIZE="address;undefined" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" -j2 --target km_archive_fuzzer

work=$(mktemp -d /tmp/km-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sandbox" "$work/corpus" "$work/seeds" "$work/artifacts"
fuzzer=$(pwd)/$build/bin/km_archive_fuzzer

KM_FUZZ_WRITE_SEEDS="$work/seeds" "$fuzzer" >/dev/null 2>&1

status=0
(cd "$work" && KM_FUZZ_SANDBOX="$work/sandbox" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  "$fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/seeds" "$root/tests/install/fuzz/regressions" \
  >"$work/fuzz.log" 2>&1) || status=$?
tail -n 25 "$work/fuzz.log"

# Nothing may appear in the run folder or the sandbox but what belongs there.
unexpected=$(cd "$work" && find . -mindepth 1 -maxdepth 1 ! -name sandbox ! -name corpus ! -name seeds \
  ! -name artifacts ! -name fuzz.log)
unexpected+=$(cd "$work/sandbox" && find . -mindepth 1 -maxdepth 1 ! -name dest ! -name archives ! -name log.txt)
if [ -n "$unexpected" ]; then
  echo "fuzz: files written outside the destination folders:" >&2
  echo "$unexpected" >&2
  status=1
fi
if [ -n "$(ls -A "$work/artifacts")" ]; then
  echo "fuzz: the fuzzer left reports:" >&2
  ls -A "$work/artifacts" >&2
  for f in "$work"/artifacts/*; do
    echo "--- $f (base64)" >&2
    base64 -w0 "$f" | head -c 4096 >&2
    echo >&2
  done
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "fuzz: FAILED (status $status)" >&2
  exit "$status"
fi
echo "fuzz: OK, ${seconds}s without findings"
