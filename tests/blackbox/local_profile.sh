#!/usr/bin/env bash
# The stored credential checked by an independent Argon2 implementation, and
# credentials made by it (argon2i, version 16, trailing line feed) unlocking
# the profile; a wrong password leaves signed_out and a sealed failure.
set -euo pipefail
# shellcheck source=lib/data_dir.sh
. "$(dirname "$0")/lib/data_dir.sh"
# Debian's interpreter, which has the Debian argon2 module.
PY=/usr/bin/python3
invoke() { "$BUILD/zv-invoke" "$@"; }

invoke create_local_profile '{"request":{"displayName":"  Ana  ","password":" pass word "}}' >"$TMP/create.out"
CRED="$D/security/local-profile-credential.txt"
[ "$(stat -c %a "$CRED")" = 600 ] || { echo "credential mode $(stat -c %a "$CRED")"; exit 1; }
[ "$(stat -c %a "$D/security")" = 700 ] || { echo "security dir mode"; exit 1; }

"$PY" - "$CRED" <<'PY'
import re, sys
from argon2 import PasswordHasher, extract_parameters, Type
phc = open(sys.argv[1]).read()
assert re.fullmatch(r"\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43}", phc), phc
assert len(phc) == 97
p = extract_parameters(phc)
assert (p.type, p.version, p.memory_cost, p.time_cost, p.parallelism, p.hash_len, p.salt_len) == (Type.ID, 19, 19456, 2, 1, 32, 16), p
assert PasswordHasher().verify(phc, " pass word ")
try:
    PasswordHasher().verify(phc, "pass word")
    raise SystemExit("trimmed password must not match")
except Exception as e:
    assert type(e).__name__ == "VerifyMismatchError", e
PY

# Wrong password: the mismatch error, signed_out saved, login_failed sealed unapproved.
out=$(invoke verify_local_profile '{"request":{"password":"pass word"}}' || true)
[ "$out" = '{"cmd":"verify_local_profile","err":"Password/Auth ID did not match this local profile."}' ] || { echo "$out"; exit 1; }
"$PY" - "$D" <<'PY'
import glob, hashlib, json, sys
d = sys.argv[1]
state = json.load(open(d + "/reze-zadado-state.json"))
assert state["profile"]["authStatus"] == "signed_out", state["profile"]
last = json.loads(open(glob.glob(d + "/vault/hot/audit-chain-*.jsonl")[0]).read().splitlines()[-1])
assert last["eventType"] == "audit.auth.login_failed" and last["approved"] is False and last["riskTier"] == "medium", last
assert last["payloadHash"] == hashlib.sha256(b"audit.auth.login_failed").hexdigest()
assert last["authenticatorHash"] == hashlib.sha256(state["profile"]["profileId"].encode()).hexdigest()
PY

# Credentials made elsewhere, with the settings they name.
for variant in "I 16" "D 19" "ID 19"; do
  "$PY" - "$CRED" $variant <<'PY'
import sys
from argon2.low_level import hash_secret, Type
path, kind, version = sys.argv[1], sys.argv[2], int(sys.argv[3])
phc = hash_secret(b"s3cret pw", b"0123456789abcdef", time_cost=1, memory_cost=64, parallelism=2,
                  hash_len=24, type=getattr(Type, kind), version=version).decode()
open(path, "w").write(phc + "\n")
PY
  out=$(invoke verify_local_profile '{"request":{"password":"s3cret pw"}}')
  echo "$out" | "$PY" -c 'import json,sys; r=json.loads(sys.stdin.read()); assert r["ok"]["state"]["profile"]["authStatus"]=="signed_in_placeholder", r; assert r["ok"]["seal"]["eventType"]=="audit.auth.login_success"' \
    || { echo "variant $variant: $out"; exit 1; }
done
echo "local profile black-box: ok"
