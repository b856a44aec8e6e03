#!/usr/bin/env bash
# The HTTPS end-to-end test. Makes a certificate authority and server
# certificates for this run, adds the authority to the system's certificate
# store as an administrator would (needs root), runs km_https_e2e in the given
# build folder, and takes the authority out of the store again however the
# run ends.
# Usage: scripts/https-e2e.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:?usage: https-e2e.sh BUILD_DIR}")

certs=$(mktemp -d)
anchor=/usr/local/share/ca-certificates/korvane-e2e-test-authority.crt
cleanup() {
  rm -f "$anchor"
  update-ca-certificates >/dev/null
  rm -rf "$certs"
}
trap cleanup EXIT

scripts/make-test-pki.sh "$certs"
install -m 644 "$certs/ca.crt" "$anchor"
update-ca-certificates >/dev/null
# This script exists to run the test: a skip is a failure here.
log="$certs/ctest.log"
(cd "$build" && KM_HTTPS_E2E_CERTS="$certs" ctest --output-on-failure -R '^km_https_e2e$') | tee "$log"
if grep -E '\((Skipped|Not Run)\)$|No tests were found' "$log" >/dev/null; then
  echo "https-e2e: km_https_e2e did not run" >&2
  exit 1
fi
