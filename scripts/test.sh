#!/usr/bin/env bash
# Builds and runs every test: formatting check, the whole tree under
# AddressSanitizer and UndefinedBehaviorSanitizer with warnings as errors,
# clang-tidy on the product code (scripts/tidy.sh), the transfer and install
# tests again under ThreadSanitizer, the Debian packages (built,
# installed, run and purged by scripts/package-check.sh), the demo's sandbox
# (scripts/demo-sandbox-check.sh) and the archive reader fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp

# In CI (CI=true, as .ci/run sets) a test that CI is set up to run must run:
# a skip fails the run like a failure does.
ci=${CI:-false}

# ctest with the given arguments; under CI, a test it reports skipped fails.
run_ctest() {
  local log status=0
  log=$(mktemp)
  ctest "$@" 2>&1 | tee "$log" || status=$?
  if [ "$ci" = true ] && grep -E '\((Skipped|Not Run)\)$' "$log" >/dev/null; then
    echo "CI: the tests above were skipped; CI is set up to run every one of them" >&2
    status=1
  fi
  rm -f "$log"
  return "$status"
}

# Paths only an unprivileged user meets (root passes permission bits and needs
# no pkexec prompt): as root, they run in a pass of their own as nobody.
unprivileged_tests=(
  "km_platform_tests:PrivilegedRunnerTest.SystemRunnerAsksThroughPkexecWhenNotRoot"
  "km_local_tests:SideFilesTest.ReadOnlyBq6FileGivesTheExactMessage"
)
unprivileged_regex=$(printf '^%s$|' "${unprivileged_tests[@]#*:}")
unprivileged_regex=${unprivileged_regex%|}

# Runs each of unprivileged_tests as user nobody from a copy of its program
# (the build folder may lie where nobody cannot read); fails on a skip too.
run_unprivileged() {
  local build=$1 entry program filter work status=0
  for entry in "${unprivileged_tests[@]}"; do
    program=$(find "$build" -type f -name "${entry%%:*}" -perm -u+x | head -n 1)
    filter=${entry#*:}
    work=$(mktemp -d /tmp/km-unprivileged.XXXXXX)
    chmod 755 "$work"
    cp "$program" scripts/lsan.supp "$work/"
    mkdir "$work/home"
    chown 65534:65534 "$work/home"
    (cd "$work/home" && setpriv --reuid=65534 --regid=65534 --clear-groups \
      env HOME="$work/home" LSAN_OPTIONS="suppressions=$work/lsan.supp" \
      "$work/$(basename "$program")" --gtest_filter="$filter") >"$work/log" 2>&1 || status=1
    cat "$work/log"
    if ! grep -E '^\[  PASSED  \] 1 test\.$' "$work/log" >/dev/null; then
      echo "unprivileged: $filter did not run and pass as nobody" >&2
      status=1
    fi
    rm -rf "$work"
  done
  return "$status"
}

echo "== formatting"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ ${#sources[@]} -gt 0 ]; then
  clang-format --dry-run --Werror "${sources[@]}"
fi

echo "== layers"
./scripts/check-layers.sh

# The tests' own sources are built unoptimised with line tables only: with the
# sanitizers, -O2 -g makes them take four times as long to compile, while the
# code under test keeps -O2.
test_compile_options="-O0;-g1"

echo "== build and test (address, undefined)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKM_WERROR=ON -DKM_SANITIZE="address;undefined" -DKM_BUILD_BENCH=OFF \
  -DKM_TEST_COMPILE_OPTIONS="$test_compile_options"
cmake --build build/asan -j "$jobs"
# The HTTPS end-to-end test runs below, with its certificates; as root, the
# unprivileged paths run as nobody after this run.
excluded='^km_https_e2e$'
if [ "$(id -u)" -eq 0 ]; then
  excluded+="|$unprivileged_regex"
fi
(cd build/asan && run_ctest --output-on-failure -j "$jobs" --timeout 900 -E "$excluded")

echo "== clang-tidy on the product code (.clang-tidy; warnings are errors)"
scripts/tidy.sh build/asan

if [ "$(id -u)" -eq 0 ]; then
  echo "== tests of unprivileged paths, as user nobody"
  run_unprivileged build/asan
fi

echo "== HTTPS end-to-end (test authority in the system's store while it runs)"
./scripts/https-e2e.sh build/asan

echo "== transfer and install tests (thread)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKM_WERROR=ON -DKM_SANITIZE=thread -DKM_BUILD_APP=OFF -DKM_BUILD_BENCH=OFF \
  -DKM_TEST_COMPILE_OPTIONS="$test_compile_options" -DKM_TEST_FOLDERS="install;session;transfer;tools;cli"
cmake --build build/tsan -j "$jobs"
# The unprivileged paths ran as nobody above; as root they would only skip.
tsan_excluded='^$'
if [ "$(id -u)" -eq 0 ]; then
  tsan_excluded=$unprivileged_regex
fi
(cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp \
  run_ctest --output-on-failure -j "$jobs" --timeout 900 -L 'transfer|install' -E "$tsan_excluded")

echo "== Debian packages"
scripts/package-check.sh

echo "== the demo leaves the machine as it found it"
scripts/demo-sandbox-check.sh build/package

echo "== build without a key store back end (KM_CREDENTIAL_STORE=none)"
cmake -S . -B build/no-key-store -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKM_WERROR=ON \
  -DKM_CREDENTIAL_STORE=none -DKM_BUILD_TESTS=OFF -DKM_BUILD_BENCH=OFF >/dev/null
cmake --build build/no-key-store -j "$jobs"

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzing"
  scripts/fuzz.sh 60
fi
