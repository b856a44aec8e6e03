#!/usr/bin/env bash
# The shell completion as bash runs it on Tab: commands, options per command,
# folders for --from/--to, and the identifiers of the last listing.
# Usage: completion_test.sh <completion script>
set -u
script=$1
fail=0
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
mkdir -p "$cache/korvane-manager"
printf '0SD\n00DOCS\n1MACAU\n' >"$cache/korvane-manager/package-ids"

# The words typed so far (the last one being completed) -> the candidates.
complete_words() {
  XDG_CACHE_HOME=$cache bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$0"
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _korvane_manager_cli
    [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
  ' "$script" "$@"
}

expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$*' completed to '$got', expected '$want'" >&2
    fail=1
  fi
}

expect "install " korvane-manager-cli ins
expect "download " korvane-manager-cli --json dow
expect "library list " korvane-manager-cli li
expect "00DOCS 0SD " korvane-manager-cli install 0
expect "1MACAU " korvane-manager-cli --key-file k install 0SD 1
expect "1MACAU " korvane-manager-cli download --to /tmp 1
expect "--from " korvane-manager-cli list --fr
expect "--yes " korvane-manager-cli uninstall --y
expect "move verify " korvane-manager-cli library ""
expect "--repair " korvane-manager-cli library verify --r
expect "--updates " korvane-manager-cli install --up
# No identifiers where a command takes none.
expect "" korvane-manager-cli uninstall 0
[ "$fail" -eq 0 ] && echo "completion: all cases pass"
exit "$fail"
