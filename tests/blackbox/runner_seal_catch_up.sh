#!/usr/bin/env bash
# A seal killed between its chain line and its anchor leaves the anchor one
# line behind. The headless runner catches it up at its start, as the window
# does, so its first check of the vault already finds the chain whole; an
# anchor further behind is still reported. Usage: $0 BUILD_DIR
set -u
# shellcheck source=lib/data_dir.sh
. "$(dirname "$0")/lib/data_dir.sh"
INVOKE="$BUILD/zv-invoke"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

printf '{"cmd":"seal_audit_event","args":{"request":{"eventType":"audit.catch_up.n%d"}}}\n' 1 2 3 | "$INVOKE" >/dev/null ||
  fail "the seals were refused"
CHAIN=$(ls "$D"/vault/hot/audit-chain-*.jsonl)
ANCHOR=$(ls "$D"/vault/hot/audit-anchor-*.bin)
# The seal hash of line N of the chain.
seal_of() { sed -n "${1}p" "$CHAIN" | python3 -c 'import json,sys; print(json.load(sys.stdin)["sealHash"], end="")'; }

# Killed after the third line was durable, before its anchor was written.
seal_of 2 >"$ANCHOR"
got=$("$INVOKE" verify_audit_vault '{}')
[ "$got" == '{"cmd":"verify_audit_vault","ok":true}' ] || fail "an interrupted seal read as $got"
[ "$(cat "$ANCHOR")" == "$(seal_of 3)" ] || fail "the anchor was not caught up"

# Two lines behind is no interrupted seal: reported, left as it is.
seal_of 1 >"$ANCHOR"
got=$("$INVOKE" verify_audit_vault '{}')
[ "$got" == '{"cmd":"verify_audit_vault","ok":false}' ] || fail "an anchor two lines behind read as $got"
[ "$(cat "$ANCHOR")" == "$(seal_of 1)" ] || fail "an anchor two lines behind was moved"

# The day's chain grown to 300 MB without a line feed: the catch-up at the
# start and the check each stop at the first line past what a seal may hold
# and say so; what the runner holds stays far below the file.
seal_of 3 >"$ANCHOR"
truncate -s 300M "$CHAIN"
got=$(/usr/bin/time -f '%M' -o "$TMP/peak_kib" "$INVOKE" verify_audit_vault '{}' 2>"$TMP/stderr")
past="runs past 33554432 bytes, more than an audit seal holds; reading stopped there"
[[ "$got" == *'"err":"Failed to read audit chain: the line from byte '*"$past"* ]] ||
  fail "a line without end read as $got"
grep -q "catching up an interrupted seal failed: Failed to read audit chain: .*$past" "$TMP/stderr" ||
  fail "the catch-up did not say why it stopped: $(head -c 500 "$TMP/stderr")"
peak_kib=$(tail -1 "$TMP/peak_kib")
# A sanitizer build's process also holds its shadow memory: the bound is the plain build's.
if ! ldd "$INVOKE" | grep -q libasan; then
  [ "$peak_kib" -lt 204800 ] || fail "the runner held $peak_kib KiB reading a chain of 300 MB"
fi

[ "$failures" -eq 0 ] || exit 1
echo "runner seal catch-up: ok"
