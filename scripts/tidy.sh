#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy, warnings as errors) on every
# product source that the given build compiles, in parallel. Tests and
# benchmarks are left out: the checks are for the code that ships.
# Usage: scripts/tidy.sh <build folder with compile_commands.json>
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/tidy.sh <build folder>}
database=$build/compile_commands.json
[ -f "$database" ] || { echo "tidy: $database not found" >&2; exit 1; }

# The product sources the build compiled (a folder left out of the build, such
# as app/ without KM_BUILD_APP, is left out here too).
mapfile -t sources < <(git ls-files -- 'local/*.cpp' 'platform/*.cpp' 'install/*.cpp' 'transfer/*.cpp' \
  'session/*.cpp' 'cli/*.cpp' 'app/*.cpp' 'tools/*.cpp' | while IFS= read -r file; do
  grep -qF "\"$PWD/$file\"" "$database" && echo "$file"
done)
echo "tidy: ${#sources[@]} sources"
# The product's own headers, by full path (clang-tidy matches the paths it reads).
headers="^$PWD/(local|platform|install|transfer|session|cli|app|tools)/"
log=$(mktemp)
status=0
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 2 clang-tidy -p "$build" --quiet \
  --header-filter="$headers" >"$log" 2>&1 || status=$?
# clang-tidy counts the warnings of third-party headers it did not show; only its findings are of use.
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log" || true
rm -f "$log"
if [ "$status" -ne 0 ]; then
  echo "tidy: the findings above are errors (fix them, or NOLINT(check) with its reason on the same line)" >&2
  exit 1
fi
echo "tidy: clean"
