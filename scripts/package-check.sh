#!/usr/bin/env bash
# Package check: builds the Debian packages (Release, no sanitizers), checks
# them with lintian, desktop-file-validate and appstreamcli, installs them on
# this machine with apt-get, runs the installed manager (its version, then its
# window on a virtual X server against the installed reference download
# service) and the installed command line (its help, then its status command
# against the same service, both without a display), purges both packages and
# checks that every file they installed is gone. The packages are purged also when a step fails. Run as root (or with
# sudo available), after scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/package
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
packages=(korvane-manager korvane-manager-tools)
port=8642

# True when dpkg knows the package in any state but "not installed".
present() {
  dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qv '^not-installed$'
}

fail() {
  echo "package check: $*" >&2
  exit 1
}

echo "== package: build (and the benchmarks, built, not run)"
# The Release build a newcomer makes first: with the system compiler it
# builds without a warning, and CI keeps it so.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKM_WERROR=ON -DKM_SANITIZE= \
  -DKM_BUILD_APP=ON -DKM_BUILD_TESTS=OFF -DKM_BUILD_BENCH=ON -DKM_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
debs=()
for p in "${packages[@]}"; do
  deb="$build/${p}_${version}_${arch}.deb"
  [ -f "$deb" ] || fail "cpack did not write $deb"
  debs+=("$deb")
done
ls -l "${debs[@]}"
for deb in "${debs[@]}"; do
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
done

work=$(mktemp -d /tmp/km-package-check.XXXXXX)
service=""
xserver=""
manager=""
installed=no
cleanup() {
  local rc=$?
  for pid in $manager $xserver $service; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ "$installed" = yes ]; then
    for p in "${packages[@]}"; do
      if present "$p"; then
        $SUDO apt-get purge -y -qq "$p" >/dev/null || rc=1
      fi
    done
  fi
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT

echo "== package: lintian"
lintian --fail-on error --tag-display-limit 0 --display-info "${debs[@]}" | tee "$work/lintian.txt" ||
  fail "lintian reports errors"
if grep -q '^E:' "$work/lintian.txt"; then fail "lintian reports errors"; fi

echo "== package: launcher entry and AppStream data"
mkdir "$work/tree"
dpkg-deb -x "${debs[0]}" "$work/tree"
desktop_file="$work/tree/usr/share/applications/korvane-manager.desktop"
[ -f "$desktop_file" ] || fail "the package has no usr/share/applications/korvane-manager.desktop"
desktop-file-validate "$desktop_file"
mapfile -t metainfo < <(find "$work/tree/usr/share/metainfo" -name '*.metainfo.xml')
[ ${#metainfo[@]} -eq 1 ] || fail "expected one metainfo file in usr/share/metainfo, found ${#metainfo[@]}"
appstreamcli validate --no-net "${metainfo[0]}"
icon_name=$(sed -n 's/^Icon=//p' "$desktop_file")
for size in 16 22 24 32 48 64 128 256; do
  icon="$work/tree/usr/share/icons/hicolor/${size}x${size}/apps/$icon_name.png"
  [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${size}x${size}" ] ||
    fail "icon $icon is missing or not ${size}x${size}"
done

echo "== package: install"
# Files of the packages that are already on this machine would be taken over
# by the install and then removed by the purge: refuse instead.
for p in "${packages[@]}"; do
  if present "$p"; then
    fail "$p is already installed; remove it before the package check"
  fi
done
for deb in "${debs[@]}"; do
  while read -r path; do
    if [ ! -d "$path" ] && { [ -e "$path" ] || [ -L "$path" ]; }; then
      fail "$path already exists on this machine and would be replaced by $(basename "$deb")"
    fi
  done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$')
done
installed=yes
$SUDO apt-get install -y -q "${debs[@]}"
listed=()
for p in "${packages[@]}"; do
  mapfile -t -O ${#listed[@]} listed < <(dpkg -L "$p")
done
for path in /usr/bin/korvane-manager-cli /usr/share/man/man1/korvane-manager-cli.1.gz \
  /usr/share/bash-completion/completions/korvane-manager-cli /usr/libexec/korvane-manager/km-aax-remove; do
  printf '%s\n' "${listed[@]}" | grep -qxF "$path" || fail "korvane-manager does not install $path"
done

echo "== package: installed program"
reported=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/korvane-manager --version)
[ "$reported" = "korvane-manager $version" ] || fail "korvane-manager --version printed '$reported'"
echo "$reported"

# The reference download service from the tools package, with its demo catalogue.
if curl -fsS -o /dev/null "http://127.0.0.1:$port/health" 2>/dev/null; then
  fail "port $port is in use; the manager's service address is fixed to it"
fi
/usr/bin/km-download-service --port "$port" --catalogue /usr/share/korvane-manager-tools/demo-catalogue \
  >"$work/service.log" 2>&1 &
service=$!
up=no
for _ in $(seq 1 100); do
  if curl -fsS -o /dev/null "http://127.0.0.1:$port/health" 2>/dev/null; then up=yes; break; fi
  kill -0 "$service" 2>/dev/null || break
  sleep 0.1
done
[ "$up" = yes ] || fail "the installed km-download-service did not start: $(cat "$work/service.log")"

# A virtual X server; it writes its display number to the descriptor it is given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xserver=$!
exec 3>&-
for _ in $(seq 1 150); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$(head -n 1 "$work/display")"

# The manager in a throw-away home, without a session bus (no key store).
home="$work/home"
mkdir "$home"
env -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  DBUS_SESSION_BUS_ADDRESS=disabled: DISPLAY="$display" QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
  /usr/bin/korvane-manager >"$work/manager.log" 2>&1 &
manager=$!
window=""
for _ in $(seq 1 300); do
  kill -0 "$manager" 2>/dev/null || fail "the installed manager ended early: $(cat "$work/manager.log")"
  for w in $(DISPLAY="$display" xdotool search --onlyvisible --name '^Korvane Manager$' 2>/dev/null); do
    if DISPLAY="$display" xwininfo -id "$w" | grep -q 'Width: 593' &&
      DISPLAY="$display" xwininfo -id "$w" | grep -q 'Height: 498'; then
      window=$w
    fi
  done
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no 593 x 498 window 'Korvane Manager' appeared: $(cat "$work/manager.log")"
DISPLAY="$display" xwininfo -id "$window" | sed -n 's/^ *\(Absolute\|Width\|Height\|Map State\)/  \1/p'
# The window asked the service for the newest manager version and its status.
for request in installer.ver status.txt; do
  for _ in $(seq 1 50); do
    grep -q "$request" "$work/service.log" && break
    sleep 0.1
  done
  grep -q "$request" "$work/service.log" || fail "the manager did not fetch $request: $(cat "$work/service.log")"
done
DISPLAY="$display" import -window root "$build/installed-window.png"
echo "Screenshot of the installed manager: $build/installed-window.png"
for pid in $manager $xserver; do
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
manager=""
xserver=""

# The command line, without a display or session bus, in a home of its own
# (the window's instance lock is in the other one).
cli_home="$work/cli-home"
mkdir "$cli_home"
cli=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u KM_CUSTOMER_KEY HOME="$cli_home"
  XDG_CONFIG_HOME="$cli_home/.config" XDG_DATA_HOME="$cli_home/.local/share" DBUS_SESSION_BUS_ADDRESS=disabled:
  LANG=C.UTF-8 /usr/bin/korvane-manager-cli)
"${cli[@]}" --help >"$work/cli-help.txt" 2>&1 || fail "korvane-manager-cli --help failed: $(cat "$work/cli-help.txt")"
grep -q '^Usage: korvane-manager-cli ' "$work/cli-help.txt" ||
  fail "korvane-manager-cli --help printed no usage line: $(cat "$work/cli-help.txt")"
cli_version=$("${cli[@]}" --version 2>&1) || fail "korvane-manager-cli --version failed: $cli_version"
[ "$cli_version" = "korvane-manager-cli $version" ] ||
  fail "korvane-manager-cli --version printed \"$cli_version\", not \"korvane-manager-cli $version\""
status_rc=0
"${cli[@]}" --json status >"$work/cli-status.json" 2>"$work/cli-status.err" || status_rc=$?
[ "$status_rc" -eq 0 ] ||
  fail "korvane-manager-cli status exited with $status_rc: $(cat "$work/cli-status.json" "$work/cli-status.err")"
# One status event (service OK, no newer manager) and the end event with exit code 0.
jq -e -s 'length == 2 and .[0].event == "status" and .[0].service == "OK" and .[0].newer == false and
          .[1].event == "end" and .[1].exit_code == 0' "$work/cli-status.json" >/dev/null ||
  fail "korvane-manager-cli status printed: $(cat "$work/cli-status.json")"
"${cli[@]}" status
kill "$service" 2>/dev/null || true
wait "$service" 2>/dev/null || true
service=""

echo "== package: purge"
$SUDO apt-get purge -y -q "${packages[@]}"
installed=no
# Every listed path must be gone, except folders that still hold other files
# or that another package owns too.
left=()
shared=0
for path in "${listed[@]}"; do
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    if [ -n "$(ls -A "$path")" ] || dpkg -S "$path" >/dev/null 2>&1; then
      shared=$((shared + 1))
      continue
    fi
  fi
  if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
if command -v korvane-manager-cli >/dev/null; then fail "korvane-manager-cli is still on the PATH after the purge"; fi
echo "Purged: none of the ${#listed[@]} listed paths is left ($shared folders shared with other files stay)."
