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

[ "$failures" -eq 0 ] || exit 1
echo "runner seal catch-up: ok"
