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
cp "$CHAIN" "$WORK/orig.jsonl"

expect_broken() {
  local what=$1
  if python3 "$CHECK" "$CHAIN" "$ANCHOR" 2>/dev/null; then fail "independent check accepted: $what"; fi
  [ "$(verify)" = false ] || fail "verify accepted: $what"
  cp "$WORK/orig.jsonl" "$CHAIN"
}

# One byte in a hashed field of every line.
for n in $(seq 1 50); do
  python3 - "$CHAIN" "$n" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
lines = open(path, "rb").read().split(b"\n")
line = lines[n - 1]
at = line.index(b'"deviceHash":"') + 20
lines[n - 1] = line[:at] + (b"0" if line[at:at + 1] != b"0" else b"1") + line[at + 1:]
open(path, "wb").write(b"\n".join(lines))
PY
  expect_broken "byte edit on line $n"
done

sed -i '25d' "$CHAIN"; expect_broken "deleted middle line"
sed -i '$d' "$CHAIN"; expect_broken "deleted last line"
python3 - "$CHAIN" <<'PY'
import sys
path = sys.argv[1]
lines = open(path, "rb").read().split(b"\n")
lines[10], lines[11] = lines[11], lines[10]
open(path, "wb").write(b"\n".join(lines))
PY
expect_broken "swapped lines"

# Line endings do not matter; a stale anchor is rescued only by a receipt.
sed -i 's/$/\r/' "$CHAIN"
python3 "$CHECK" "$CHAIN" "$ANCHOR" || fail "CR LF chain rejected by the checker"
[ "$(verify)" = true ] || fail "CR LF chain rejected by verify"
cp "$WORK/orig.jsonl" "$CHAIN"
printf '%s' "$(sed -n 49p "$CHAIN" | jq -r .sealHash)" >"$ANCHOR"
[ "$(verify)" = false ] || fail "stale anchor accepted"
RECEIPT="$HOT/close_receipt-$(basename "$CHAIN" .jsonl | sed 's/audit-chain-//').bin"
printf '%s|123' "$(tail -n1 "$CHAIN" | jq -r .sealHash)" >"$RECEIPT"
[ "$(verify)" = true ] || fail "receipt holding the last seal not accepted"
python3 "$CHECK" "$CHAIN" "$ANCHOR" "$RECEIPT" || fail "checker disagrees on the receipt"
echo "audit chain: ok"
