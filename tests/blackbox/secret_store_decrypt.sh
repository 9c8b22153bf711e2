#!/usr/bin/env bash
# A key stored through provider_key_set decrypts with an independent reader of
# the blob format and key derivation, both with the default key material and
# with the setting overridden; the secret never shows up on stderr or in the
# audit chain.
set -euo pipefail
BUILD="$(cd "$1" && pwd)"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
PY=/usr/bin/python3
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

DEFAULT_MATERIAL="$(sed -n 's/.*kDefaultKeyMaterial = "\(.*\)";/\1/p' "$SRC/src/services/secret_store/linux.h")"
[ -n "$DEFAULT_MATERIAL" ] || { echo "default key material not found"; exit 1; }
SECRET='sk-Tëst_9f8e7d/+=~ "quoted" ✓'

check() {  # name, key material or "" for the default
  local name="$1" material="$2" home="$TMP/$1/home" data="$TMP/$1/data"
  mkdir -p "$home"
  local req
  req="$(jq -cn --arg s "$SECRET" '{request:{profileId:"p1",providerId:"openai",keyName:"main",secret:$s}}')"
  if [ -n "$material" ]; then
    env HOME="$home" XDG_DATA_HOME="$data" ZARN_SECRET_STORE_KEY_MATERIAL="$material" \
      "$BUILD/zv-invoke" provider_key_set "$req" >"$TMP/$name.out" 2>"$TMP/$name.err"
  else
    env -u ZARN_SECRET_STORE_KEY_MATERIAL HOME="$home" XDG_DATA_HOME="$data" \
      "$BUILD/zv-invoke" provider_key_set "$req" >"$TMP/$name.out" 2>"$TMP/$name.err"
  fi
  local got
  got="$("$PY" "$SRC/tests/tools/decrypt_secret.py" "$data/com.tamberlinsystems.zarn-vantor" "$home" \
        "${material:-$DEFAULT_MATERIAL}" p1 openai main)"
  if [ "$got" != "$SECRET" ]; then echo "$name: decrypted '$got'"; exit 1; fi
  if grep -rqF "sk-Tëst" "$TMP/$name.out" "$TMP/$name.err" "$data/com.tamberlinsystems.zarn-vantor/vault"; then
    echo "$name: secret leaked"; exit 1
  fi
  echo "$name: ok"
}

check default ""
check custom "my own:prefix:00112233445566778899aabbccddeeff"
