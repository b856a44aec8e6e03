#!/usr/bin/env bash
# Fails when a source file includes a header from a layer above its own.
# The layers, lowest first: local, platform, install, transfer, session,
# then the two front ends app and cli (neither includes the other), then
# tools, bench and testkit. tests/ has no rank: tests may include anything,
# and no other folder includes tests/. The test kit (testkit/) is what the
# tests and the benchmarks share: only tests/, bench/ and testkit/ itself
# include it, never the programs' code.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    local) echo 0 ;;
    platform) echo 1 ;;
    install) echo 2 ;;
    transfer) echo 3 ;;
    session) echo 4 ;;
    app | cli) echo 5 ;;
    tools | bench | testkit) echo 6 ;;
    *) echo "" ;;
  esac
}

bad=0
while IFS= read -r line; do
  file=${line%%:*}
  header=${line#*:}
  header=${header#*\"}
  header=${header%%\"*}
  from=${file%%/*}
  to=${header%%/*}
  [ "$to" = "$header" ] && continue # same-folder or generated header
  if [ "$to" = tests ]; then
    echo "$file includes $header: only tests include tests/" >&2
    bad=1
    continue
  fi
  if [ "$to" = testkit ] && [ "$from" != bench ] && [ "$from" != testkit ]; then
    echo "$file includes $header: only tests and benchmarks include testkit/" >&2
    bad=1
    continue
  fi
  rf=$(rank "$from")
  rt=$(rank "$to")
  [ -z "$rf" ] || [ -z "$rt" ] && continue
  if [ "$rt" -gt "$rf" ] || { [ "$rt" -eq 5 ] && [ "$rf" -eq 5 ] && [ "$from" != "$to" ]; }; then
    echo "$file includes $header: $to is above $from" >&2
    bad=1
  fi
done < <(git ls-files -- '*.cpp' '*.h' ':!tests/' | xargs grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' || true)

if [ "$bad" -ne 0 ]; then
  echo "Include points up a layer or into tests/ (order: local platform install transfer session app|cli tools|bench|testkit; testkit only for tests and benchmarks)" >&2
  exit 1
fi
echo "Layers: every include points down or sideways"
