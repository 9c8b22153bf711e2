#!/usr/bin/env bash
# Hub downloads, the hub cache scan and delete through zv-invoke, against a
# stand-in hub at its real https host names inside private network and mount
# namespaces: /etc/hosts points the names at loopback and a certificate
# authority made for this run is added to the trusted bundle, so the product
# runs unchanged with TLS verification on. An independent reader of the hub
# cache layout (the hub's own JavaScript library) checks what landed.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
if ! unshare -mn true 2>/dev/null; then
  echo "SKIP: no private network and mount namespaces available"
  exit 77
fi
if [ ! -d "$ROOT/e2e/node_modules/@huggingface/hub" ]; then
  echo "SKIP: e2e packages not installed (scripts/setup.sh)"
  exit 77
fi
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
NAMES="huggingface.co cdn-lfs.huggingface.co"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=zv test hub CA" \
  -keyout "$T/ca.key" -out "$T/ca.pem" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=huggingface.co" -keyout "$T/hub.key" -out "$T/hub.csr" >/dev/null 2>&1
printf 'subjectAltName=DNS:huggingface.co,DNS:cdn-lfs.huggingface.co\nbasicConstraints=CA:FALSE\n' > "$T/ext.cnf"
openssl x509 -req -in "$T/hub.csr" -CA "$T/ca.pem" -CAkey "$T/ca.key" -CAcreateserial -days 1 \
  -extfile "$T/ext.cnf" -out "$T/hub.pem" >/dev/null 2>&1
cat > "$T/inside.sh" <<INSIDE
set -e
ip link set lo up
cp /etc/hosts "$T/hosts"
echo "127.0.0.1 $NAMES" >> "$T/hosts"
mount --bind "$T/hosts" /etc/hosts
cat /etc/ssl/certs/ca-certificates.crt "$T/ca.pem" > "$T/bundle.crt"
mount --bind "$T/bundle.crt" /etc/ssl/certs/ca-certificates.crt
exec python3 "$HERE/hub_download.py" "$BUILD/zv-invoke" "$T" "$ROOT/e2e/lib/hub_cache_reader.mjs"
INSIDE
unshare -mn sh "$T/inside.sh"
