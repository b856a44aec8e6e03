#!/usr/bin/env bash
# Checks that the demo leaves the machine as it found it: runs the demo's
# install of every package and its Uninstall through the command line in the
# same sandbox as ./scripts/run.sh, and compares /Applications, /Library and
# HOME (less this checkout) before and after. Also checks that the demo did
# write its files, into its own home.
#
#   scripts/demo-sandbox-check.sh [BUILD_DIR]     (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/release}
case "$build" in /*) ;; *) build=$root/$build ;; esac
demo=$build/demo-home

fail() {
  echo "demo sandbox check: $*" >&2
  exit 1
}

# One line per file or folder: path, type, size, modification time.
snapshot() {
  local place
  for place in /Applications /Library "$HOME"; do
    if [ -e "$place" ] || [ -L "$place" ]; then
      find "$place" -xdev \( -path "$root" -o -path "$build" \) -prune -o -printf '%p\t%y\t%s\t%T@\n'
    else
      printf '%s\tabsent\n' "$place"
    fi
  done | LC_ALL=C sort
}

run_demo() {
  "$root/scripts/run.sh" --build "$build" --cli "$@"
}

work=$(mktemp -d /tmp/km-demo-check.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The build first, so that its own files do not count as a change.
cmake --build "$build" -j "$(nproc)" --target korvane-manager-cli km-download-service km-demo-catalogue >/dev/null
rm -rf "$demo"
key=$(head -n 1 "$build/demo-catalogue/DEMO_KEY")
snapshot >"$work/before"

echo "== demo sandbox: install every package"
KM_CUSTOMER_KEY=$key run_demo install --all || fail "the demo install failed"
record="$demo/home/Music/Korvane3/Installer/installed.dat"
[ -s "$record" ] || fail "the demo install wrote no record at $record"
if [ "$(id -u)" -eq 0 ]; then
  [ -d "$demo/system/Applications/korvane.app" ] ||
    fail "the demo install did not put the application into $demo/system/Applications"
fi

echo "== demo sandbox: uninstall"
run_demo uninstall --yes || fail "the demo Uninstall failed"
[ ! -e "$record" ] || fail "the demo Uninstall left $record"
[ ! -e "$demo/system/Applications/korvane.app" ] || fail "the demo Uninstall left korvane.app"

snapshot >"$work/after"
if ! diff -u "$work/before" "$work/after"; then
  fail "the demo changed the machine outside $build (diff above)"
fi
echo "demo sandbox check: /Applications, /Library and $HOME are as before the demo"
