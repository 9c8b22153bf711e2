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

# The day's chain grown to 300 MB without a line feed: no seal leaves such a
# line, so it is a break. The start ends it as a line and keeps it, saying
# so, and the check reads past it to answer that the day is broken; what the
# runner holds stays far below the file. The next seal is taken after it and
# read back.
seal_of 3 >"$ANCHOR"
truncate -s 300M "$CHAIN"
got=$(/usr/bin/time -f '%M' -o "$TMP/peak_kib" "$INVOKE" verify_audit_vault '{}' 2>"$TMP/stderr")
[ "$got" == '{"cmd":"verify_audit_vault","ok":false}' ] || fail "a line of 300 MB read as $got"
grep -q "ended the last line of $(basename "$CHAIN") as a line, kept: it runs past what a seal holds" "$TMP/stderr" ||
  fail "the start did not say it kept the line: $(head -c 500 "$TMP/stderr")"
peak_kib=$(tail -1 "$TMP/peak_kib")
# A sanitizer build's process also holds its shadow memory: the bound is the plain build's.
if ! ldd "$INVOKE" | grep -q libasan; then
  [ "$peak_kib" -lt 204800 ] || fail "the runner held $peak_kib KiB reading a chain of 300 MB"
fi
sealed=$("$INVOKE" seal_audit_event '{"request":{"eventType":"audit.catch_up.after"}}' | jq -r .ok.sealHash)
[ "$sealed" != null ] && [ "$(tail -n1 "$CHAIN" | jq -r .sealHash)" == "$sealed" ] ||
  fail "no seal after the long line"
newest=$("$INVOKE" audit_vault_read_tail '{"limit":1}' | jq -r '.ok[0].sealHash')
[ "$newest" == "$sealed" ] || fail "the seal after the long line is not read back"

[ "$failures" -eq 0 ] || exit 1
echo "runner seal catch-up: ok"
