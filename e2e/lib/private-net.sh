#!/usr/bin/env bash
# Runs a command inside fresh network and mount namespaces (call it through
# `unshare -mn`) where the named https hosts resolve to 127.0.0.1 and a test
# CA made here is trusted. The stand-in serving those hosts reads its
# certificate and key from $ZV_STANDIN_CERT and $ZV_STANDIN_KEY.
# Usage: unshare -mn bash private-net.sh HOST[,HOST...] -- CMD...
set -euo pipefail
HOSTS=$1
shift
[ "${1:-}" = "--" ] && shift
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
ip link set lo up
mount --make-rprivate / 2>/dev/null || true

SAN=""
for h in ${HOSTS//,/ }; do SAN="${SAN:+$SAN,}DNS:$h"; done
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=zv test CA" \
  -keyout "$T/ca.key" -out "$T/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=${HOSTS%%,*}" -keyout "$T/server.key" -out "$T/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$SAN" > "$T/ext.cnf"
openssl x509 -req -in "$T/server.csr" -CA "$T/ca.pem" -CAkey "$T/ca.key" -CAcreateserial -days 2 \
  -extfile "$T/ext.cnf" -out "$T/server.pem" 2>/dev/null

cp /etc/hosts "$T/hosts"
echo "127.0.0.1 ${HOSTS//,/ }" >> "$T/hosts"
mount --bind "$T/hosts" /etc/hosts
cat /etc/ssl/certs/ca-certificates.crt "$T/ca.pem" > "$T/bundle.crt"
mount --bind "$T/bundle.crt" /etc/ssl/certs/ca-certificates.crt

export ZV_STANDIN_CERT="$T/server.pem" ZV_STANDIN_KEY="$T/server.key" ZV_PRIVATE_NET=1
"$@"
