#!/usr/bin/env bash
# Builds the manager and the reference download service, starts the service on
# the loopback port the manager was built for (127.0.0.1:8642 unless
# KM_SERVER_BASE says otherwise) with the demo catalogue, and opens the manager
# against it.
# The service stops when the manager exits.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKM_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target korvane-manager km-download-service km-demo-catalogue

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
  if curl -fsS -o /dev/null "http://127.0.0.1:$port/health" 2>/dev/null; then up=yes; break; fi
  if ! kill -0 "$service" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ "$up" != yes ]; then
  echo "The reference download service did not start on port $port (is the port in use?)." >&2
  exit 1
fi

echo
echo "Reference download service on http://127.0.0.1:$port/"
echo "Demo customer key: $(cat "$build/demo-catalogue/DEMO_KEY" 2>/dev/null || echo '(see README.md)')"
echo

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the manager on a virtual X server (xvfb-run)."
  xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/korvane-manager"
else
  "$build/bin/korvane-manager"
fi
