#!/usr/bin/env bash
# Builds the install benchmark in a Release build (build/release) and runs it
# once: both payloads on 1, 2 and all cores against unzip, bsdtar and cp -r,
# the read-method comparison and the big entry, then one closing table.
# Arguments go to km_install_bench, e.g.
#   bench/install/run.sh --mib 540 --rounds 3 --big-mib 4096
# Needs zip, unzip, bsdtar and taskset (scripts/install-deps.sh) and about
# three times the payload plus the big entry in the temporary folder (--dir).
set -euo pipefail
cd "$(dirname "$0")/../.."
for tool in zip unzip bsdtar taskset; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKM_BUILD_APP=OFF -DKM_BUILD_BENCH=ON >/dev/null
cmake --build build/release --target km_install_bench >/dev/null
exec "$(find build/release -type f -name km_install_bench -perm -u+x | head -n 1)" "$@"
