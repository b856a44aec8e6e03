#!/usr/bin/env bash
# Makes the README's pictures from the real program: the window after a demo
# connect, and the same window during its install run. The manager runs on a
# virtual X server in a demo home of its own (scripts/demo-sandbox.sh), against
# the reference download service serving a copy of the demo catalogue whose
# archives are sent at a limited rate, so that the run can be seen in progress.
#
#   scripts/screenshot.sh [BUILD_DIR] [OUT_DIR]   (defaults build/release, docs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/release}
out=${2:-docs}
case "$build" in /*) ;; *) build=$root/$build ;; esac
mkdir -p "$out"
out=$(cd "$out" && pwd)

./scripts/install-deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKM_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target korvane-manager km-download-service km-demo-catalogue >/dev/null

work=$(mktemp -d /tmp/km-screenshot.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The demo catalogue, each archive limited to 120 kB/s.
cp -r "$build/demo-catalogue" "$work/catalogue"
awk -F'|' 'BEGIN { OFS = "|" } /^#/ || NF < 6 { print; next } {
  $6 = ($6 == "" ? "rate=120000" : $6 ",rate=120000"); print }' \
  "$build/demo-catalogue/packages.txt" >"$work/catalogue/packages.txt"

base=$(sed -n 's/^KM_SERVER_BASE:[A-Z]*=//p' "$build/CMakeCache.txt")
port=$(printf '%s\n' "$base" | sed -n -E 's#^http://(127\.0\.0\.1|localhost):([0-9]+)/$#\2#p')
[ -n "$port" ] || { echo "screenshot.sh: the build's service address $base is not http://127.0.0.1:<port>/" >&2; exit 1; }
"$build/bin/km-download-service" --port "$port" --catalogue "$work/catalogue" >"$work/service.log" 2>&1 &
pids+=($!)

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
for _ in $(seq 1 100); do curl -fsS -o /dev/null "http://127.0.0.1:$port/health" 2>/dev/null && break; sleep 0.1; done

DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
  "$root/scripts/demo-sandbox.sh" "$work/demo" -- "$build/bin/korvane-manager" >"$work/manager.log" 2>&1 &
pids+=($!)

# The main window is 593 x 498; anything else of the manager is a message box.
window_of_size() {
  local id
  for id in $(xdotool search --onlyvisible --class korvane 2>/dev/null); do
    if xdotool getwindowgeometry "$id" | grep -q "Geometry: $1\$"; then echo "$id"; return; fi
  done
}
other_window() {
  local id
  for id in $(xdotool search --onlyvisible --class korvane 2>/dev/null); do
    xdotool getwindowgeometry "$id" | grep -q 'Geometry: 593x498$' || { echo "$id"; return; }
  done
}
wait_until() { # tenths of a second, command...
  local tries=$1
  shift
  for _ in $(seq 1 "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}
main=""
found_main() { main=$(window_of_size 593x498); [ -n "$main" ]; }
wait_until 150 found_main || { echo "screenshot.sh: the window did not appear" >&2; cat "$work/manager.log" >&2; exit 1; }
# The first-run greeting.
greeting() { [ -n "$(other_window)" ]; }
if wait_until 30 greeting; then
  xdotool windowfocus --sync "$(other_window)" key Return
  wait_until 50 sh -c '! xdotool search --onlyvisible --class korvane | while read -r id; do
    xdotool getwindowgeometry "$id" | grep -q "Geometry: 593x498$" || exit 1; done' || true
fi

eval "$(xdotool getwindowgeometry --shell "$main")"
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }
capture() { # file
  import -window root -crop "593x498+$X+$Y" +repage -strip -colors 128 "PNG8:$1"
}

click 300 75
xdotool type --delay 20 "$(head -n 1 "$build/demo-catalogue/DEMO_KEY")"
click 104 43
rows_shown() { grep -q 'dld_maindl.php' "$work/service.log" && [ "$(grep -c 'COM=' "$work/service.log")" -ge 5 ]; }
wait_until 100 rows_shown || true
sleep 1.5
capture "$out/window-connected.png"

click 192 43
# A few packages done and the next one on its way.
installing() { [ "$(grep -c '^GET /packages/' "$work/service.log")" -ge 3 ]; }
wait_until 300 installing || true
sleep 1
capture "$out/window-installing.png"

ls -l "$out/window-connected.png" "$out/window-installing.png"
