#!/usr/bin/env bash
# Makes a throw-away certificate authority and two server certificates it
# signs, for the HTTPS tests:
#   DIR/ca.crt                          the authority (its key is not kept)
#   DIR/host.crt, DIR/host.key          for 127.0.0.1 and localhost
#   DIR/otherhost.crt, DIR/otherhost.key  for other.korvane.test only
# Usage: make-test-pki.sh DIR
set -euo pipefail
dir=${1:?usage: make-test-pki.sh DIR}
mkdir -p "$dir"
cd "$dir"
umask 077
curve=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)

openssl req -x509 "${curve[@]}" -keyout ca.key -out ca.crt -days 2 -subj "/CN=Korvane Test Authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

server() {
  local name=$1 names=$2
  openssl req "${curve[@]}" -keyout "$name.key" -out "$name.csr" -subj "/CN=$name" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n' "$names" >"$name.ext"
  openssl x509 -req -in "$name.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
    -extfile "$name.ext" -out "$name.crt" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
}
server host "IP:127.0.0.1,DNS:localhost"
server otherhost "DNS:other.korvane.test"
rm -f ca.key ca.srl
chmod 644 ca.crt host.crt otherhost.crt
