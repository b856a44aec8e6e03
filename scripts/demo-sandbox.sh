#!/usr/bin/env bash
# Runs a command in the demo's own home, so that a demo install and Uninstall
# leave the user's folders alone:
#
#   scripts/demo-sandbox.sh DIR -- COMMAND [ARGS...]
#
# HOME and the XDG folders point into DIR/home. Run as root, the command also
# gets a private mount namespace in which DIR/system/Applications and
# DIR/system/Library stand over /Applications and /Library (the demo's AAX
# system folder included, so that every package is offered); nothing the
# command writes there reaches the machine. Where /Applications or /Library do
# not exist, an empty folder is made to mount over and removed again
# afterwards. Without root the manager cannot write those folders anyway.
set -euo pipefail

demo=${1:?usage: demo-sandbox.sh DIR -- COMMAND [ARGS...]}
shift
[ "${1:-}" = -- ] && shift
[ $# -gt 0 ] || { echo "usage: demo-sandbox.sh DIR -- COMMAND [ARGS...]" >&2; exit 2; }
mkdir -p "$demo/home"
demo=$(cd "$demo" && pwd)

# X clients look for their cookie below HOME unless told where it is.
if [ -z "${XAUTHORITY:-}" ] && [ -n "${HOME:-}" ] && [ -f "$HOME/.Xauthority" ]; then
  export XAUTHORITY="$HOME/.Xauthority"
fi
export HOME="$demo/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" \
  XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"

if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi

applications="$demo/system/Applications"
library="$demo/system/Library"
mkdir -p "$applications" "$library/Application Support/Avid/Audio/Plug-Ins"
made=()
for point in /Applications /Library; do
  if [ ! -e "$point" ] && [ ! -L "$point" ]; then
    mkdir "$point"
    made+=("$point")
  fi
done
remove_made() {
  local point
  for point in "${made[@]}"; do rmdir "$point" 2>/dev/null || true; done
}
trap remove_made EXIT

status=0
unshare --mount --propagation private -- bash -c '
  set -e
  mount --bind "$1" /Applications
  mount --bind "$2" /Library
  shift 2
  exec "$@"' sandbox "$applications" "$library" "$@" || status=$?
exit "$status"
