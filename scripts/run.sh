#!/usr/bin/env bash
# Builds the manager and the reference download service, starts the service on
# the loopback port the manager was built for (127.0.0.1:8642 unless
# KM_SERVER_BASE says otherwise) with the demo catalogue, and opens the manager
# against it. The service stops when the manager exits.
#
# The demo runs in a home of its own, <build>/demo-home, so that it leaves the
# user's folders alone; run as root, its writes to /Applications and /Library
# land in that folder too (see scripts/demo-sandbox.sh).
#
#   ./scripts/run.sh                 the window, in the demo home
#   ./scripts/run.sh --real-home     the window, in your own home and system folders
#   ./scripts/run.sh --cli ARGS...   korvane-manager-cli ARGS..., in the demo home
#   ./scripts/run.sh --build DIR     another build folder (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=build/release
real_home=no
cli=()
while [ $# -gt 0 ]; do
  case "$1" in
    --real-home) real_home=yes; shift ;;
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    --cli) shift; cli=("$@"); [ ${#cli[@]} -gt 0 ] || cli=(--help); break ;;
    -h | --help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
case "$build" in /*) ;; *) build=$root/$build ;; esac

./scripts/install-deps.sh

program=korvane-manager
[ ${#cli[@]} -eq 0 ] || program=korvane-manager-cli
# The demo's release lists are signed with the demo key: the manager pins it.
demo_release_key=$(sed -n 2p tools/demo_catalogue/demo-release-key-DEMO-ONLY.pub)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKM_BUILD_BENCH=OFF \
    -DKM_RELEASE_KEYS="$demo_release_key" >/dev/null
elif ! grep -qxF "KM_RELEASE_KEYS:STRING=$demo_release_key" "$build/CMakeCache.txt"; then
  cmake -S . -B "$build" -DKM_RELEASE_KEYS="$demo_release_key" >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target "$program" km-download-service km-demo-catalogue

# The service must answer where the build's manager looks for it.
base=$(sed -n 's/^KM_SERVER_BASE:[A-Z]*=//p' "$build/CMakeCache.txt")
port=$(printf '%s\n' "$base" | sed -n -E 's#^http://(127\.0\.0\.1|localhost)(:([0-9]+))?/$#\3#p')
if [ -z "$port" ]; then
  if printf '%s\n' "$base" | grep -qE '^http://(127\.0\.0\.1|localhost)/$'; then
    port=80
  else
    echo "This build's manager looks for its service at $base; the demo serves only http://127.0.0.1:<port>/." >&2
    exit 1
  fi
fi
# KM_DEMO_VERSION=2 serves the catalogue of a later day, with the sound
# library's next version (a few samples changed), to show an update.
catalogue="$build/demo-catalogue"
if [ "${KM_DEMO_VERSION:-1}" = 2 ]; then
  catalogue="$build/demo-catalogue/v2"
fi
"$build/bin/km-download-service" --port "$port" --catalogue "$catalogue" &
service=$!
trap 'kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true' EXIT

# Wait until the service answers.
up=no
for _ in $(seq 1 100); do
  if ! kill -0 "$service" 2>/dev/null; then break; fi
  if curl -fsS -o /dev/null "http://127.0.0.1:$port/health" 2>/dev/null; then up=yes; break; fi
  sleep 0.1
done
# Another program on the port may have answered while ours failed to bind it.
if [ "$up" = yes ] && ! kill -0 "$service" 2>/dev/null; then up=no; fi
if [ "$up" != yes ]; then
  echo "The reference download service did not start on port $port (is the port in use?)." >&2
  exit 1
fi

if [ ${#cli[@]} -eq 0 ]; then
  echo
  echo "Reference download service on http://127.0.0.1:$port/"
  echo "Demo customer key: $(cat "$build/demo-catalogue/DEMO_KEY" 2>/dev/null || echo '(see README.md)')"
fi

sandbox=()
if [ "$real_home" = no ]; then
  sandbox=("$root/scripts/demo-sandbox.sh" "$build/demo-home" --)
  if [ ${#cli[@]} -eq 0 ]; then
    echo "Demo home: $build/demo-home (./scripts/run.sh --real-home uses your own)"
  fi
fi

if [ ${#cli[@]} -gt 0 ]; then
  # Not exec: the trap above stops the service afterwards.
  status=0
  "${sandbox[@]}" "$build/bin/korvane-manager-cli" "${cli[@]}" || status=$?
  exit "$status"
fi
echo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the manager on a virtual X server (xvfb-run), with a"
  echo "private session bus and an unlocked keyring of its own for the remembered key."
  # A keyring without a password, on a bus of its own and kept in the build
  # folder: nothing can prompt, and no keyring of the user's is touched.
  mkdir -p "$build/demo-keyring"
  "${sandbox[@]}" dbus-run-session -- sh -c '
    echo | XDG_DATA_HOME="$1" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0"' "$build/bin/korvane-manager" "$build/demo-keyring"
else
  "${sandbox[@]}" "$build/bin/korvane-manager"
fi
