#!/usr/bin/env bash
# Installs the Debian 12 packages the manager needs to build, run and test.
# Run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev
  libcurl4-openssl-dev libssl-dev libdeflate-dev zlib1g-dev libsecret-1-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format clang-tidy libclang-rt-14-dev
  xvfb xauth xdotool x11-utils imagemagick orca at-spi2-core openbox
  gnome-keyring dbus dbus-x11 libglib2.0-bin pkexec xdg-utils
  curl unzip zip libarchive-tools nginx lighttpd apache2 bash-completion
  openssl ca-certificates libcli11-dev nlohmann-json3-dev
  lintian desktop-file-utils appstream dpkg-dev fakeroot file jq
  minisign
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The tests start nginx, lighttpd and apache themselves on a port of their
# own: the system service that a package starts where an init system runs is
# stopped again.
for server in nginx lighttpd apache2; do
  if [[ " ${missing[*]} " == *" $server "* ]]; then
    if [ -d /run/systemd/system ]; then
      $SUDO systemctl disable --now "$server" >/dev/null 2>&1 || true
    elif [ -x "/etc/init.d/$server" ]; then
      $SUDO "/etc/init.d/$server" stop >/dev/null 2>&1 || true
    fi
  fi
done
