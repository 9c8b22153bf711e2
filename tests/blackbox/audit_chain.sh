#!/usr/bin/env bash
# Seals events through the headless runner, checks the chain with the
# independent recomputation and with verify_audit_vault, then breaks it in
# the ways tampering would (one byte, a deleted line, two swapped lines) and
# expects both to answer false every time.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
CHECK="$HERE/check_audit_chain.py"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME="$WORK/data"
HOT="$XDG_DATA_HOME/com.tamberlinsystems.zarn-vantor/vault/hot"

invoke() { "$BUILD/zv-invoke" "$@"; }
verify() { invoke verify_audit_vault '{}' | jq -c .ok; }
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=lib/wait.sh
. "$HERE/lib/wait.sh"

# One runner process, many seals, some with texts that need escaping.
{
  for i in $(seq 1 40); do
    echo '{"cmd":"seal_audit_event","args":{"request":{"eventType":"audit.blackbox.n'"$i"'"}}}'
  done
  echo '{"cmd":"seal_audit_event","args":{"request":{"eventType":"audit.ünïcode \"quoted\"\nline","payloadHash":"{\"k\":\"v\"}"}}}'
  echo '{"cmd":"seal_audit_event","args":{"request":["audit.array.form","p",null,null,null,null,"high",false]}}'
  for i in $(seq 1 8); do
    echo '{"cmd":"seal_audit_event","args":{"request":{"eventType":"audit.blackbox.tail'"$i"'"}}}'
  done
} | invoke >"$WORK/seals.jsonl"
[ "$(grep -c '"ok"' "$WORK/seals.jsonl")" = 50 ] || fail "not every seal succeeded"

CHAIN=$(ls "$HOT"/audit-chain-*.jsonl)
ANCHOR=$(ls "$HOT"/audit-anchor-*.bin)
[ "$(wc -l <"$CHAIN")" = 50 ] || fail "expected 50 lines"
python3 "$CHECK" "$CHAIN" "$ANCHOR" || fail "independent check rejected an intact chain"
[ "$(verify)" = true ] || fail "verify rejected an intact chain"

# Tampering, each case from the intact file: one byte of a hashed field on
# every line, a deleted middle line, a deleted last line, two swapped lines.
# The checker and verify_audit_vault must both answer false.
python3 - "$CHECK" "$CHAIN" "$ANCHOR" "$BUILD/zv-invoke" <<'PY'
import contextlib, importlib.util, io, json, subprocess, sys
check_path, chain, anchor, invoke = sys.argv[1:5]
loader_spec = importlib.util.spec_from_file_location("check", check_path)
check = importlib.util.module_from_spec(loader_spec)
loader_spec.loader.exec_module(check)
orig = open(chain, "rb").read()
lines = orig.split(b"\n")[:-1]

def answers(data):
    open(chain, "wb").write(data)
    with contextlib.redirect_stderr(io.StringIO()):
        ok = check.main(["check", chain, anchor]) == 0
    out = subprocess.run([invoke, "verify_audit_vault", "{}"], capture_output=True, text=True).stdout
    return ok, json.loads(out)["ok"]

cases = []
for n, line in enumerate(lines):
    at = line.index(b'"deviceHash":"') + 20
    edited = line[:at] + (b"0" if line[at:at + 1] != b"0" else b"1") + line[at + 1:]
    cases.append(("byte edit on line %d" % (n + 1), lines[:n] + [edited] + lines[n + 1:]))
cases.append(("deleted middle line", lines[:24] + lines[25:]))
cases.append(("deleted last line", lines[:-1]))
cases.append(("swapped lines", lines[:10] + [lines[11], lines[10]] + lines[12:]))
bad = [name for name, ls in cases if answers(b"\n".join(ls) + b"\n") != (False, False)]
open(chain, "wb").write(orig)
if bad:
    sys.exit("accepted after tampering: " + ", ".join(bad))
PY
cp "$CHAIN" "$WORK/orig.jsonl"

# Line endings do not matter; a stale anchor is rescued only by a receipt
# that holds the last seal hash. (An anchor one line behind is a seal killed
# before its anchor, which the runner catches up at its start: two behind is
# stale.)
sed -i 's/$/\r/' "$CHAIN"
python3 "$CHECK" "$CHAIN" "$ANCHOR" || fail "CR LF chain rejected by the checker"
[ "$(verify)" = true ] || fail "CR LF chain rejected by verify"
cp "$WORK/orig.jsonl" "$CHAIN"
printf '%s' "$(sed -n 48p "$CHAIN" | jq -r .sealHash)" >"$ANCHOR"
[ "$(verify)" = false ] || fail "stale anchor accepted"
RECEIPT="$HOT/close_receipt-$(basename "$CHAIN" .jsonl | sed 's/audit-chain-//').bin"
printf '%s|123' "$(tail -n1 "$CHAIN" | jq -r .sealHash)" >"$RECEIPT"
[ "$(verify)" = true ] || fail "receipt holding the last seal not accepted"
python3 "$CHECK" "$CHAIN" "$ANCHOR" "$RECEIPT" || fail "checker disagrees on the receipt"
# The vault folder opens in the file manager (a stand-in on PATH records
# its argument); a missing folder is created first, privately under the data
# directory.
FAKEBIN="$WORK/bin"
mkdir -p "$FAKEBIN"
printf '#!/bin/sh\necho "$1" >>"%s/opened"\n' "$WORK" >"$FAKEBIN/xdg-open"
chmod +x "$FAKEBIN/xdg-open"
export XDG_DATA_HOME="$WORK/fresh"
[ "$(PATH="$FAKEBIN:$PATH" invoke reveal_audit_vault_dir '{}' | jq -c .ok)" = null ] || fail "reveal did not answer null"
wait_for 10 test -s "$WORK/opened" || fail "file manager not opened"
[ "$(cat "$WORK/opened")" = "$XDG_DATA_HOME/com.tamberlinsystems.zarn-vantor/vault" ] || fail "file manager not opened on the vault"
[ -d "$XDG_DATA_HOME/com.tamberlinsystems.zarn-vantor/vault" ] || fail "vault folder not created"
[ "$(stat -c %a "$XDG_DATA_HOME/com.tamberlinsystems.zarn-vantor")" = 700 ] || fail "data directory is not private"
[ "$(PATH="$WORK/none" invoke reveal_audit_vault_dir '{}' | jq -r .err)" = \
  "Failed to open file manager: No such file or directory (os error 2)" ] || fail "missing file manager not reported"
echo "audit chain: ok"
