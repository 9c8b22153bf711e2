#!/usr/bin/env bash
# Starts the real program once on a data directory that holds a legacy
# single-file vault and yesterday's files in hot, and checks that the start-up
# hook migrated the legacy files into days and rolled yesterday into cold.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
APP="$BUILD/zarn-vantor"
if [ ! -x "$APP" ] || ! command -v xvfb-run >/dev/null; then
  echo "skipped: no window build or no xvfb-run"; exit 0
fi
WORK=$(mktemp -d)
PID=""
# The program, xvfb-run and its X server share one process group of their own,
# which is ended as a whole.
cleanup() {
  if [ -n "$PID" ]; then kill -TERM -- "-$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
export XDG_DATA_HOME="$WORK/data" HOME="$WORK/home"
D="$XDG_DATA_HOME/com.tamberlinsystems.zarn-vantor"
V="$D/vault"
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=lib/wait.sh
. "$(dirname "$0")/lib/wait.sh"

NOW_MS=$(( $(date -u +%s) * 1000 ))
DAY_MS=86400000
TODAY=$(date -u +%F)
Y1=$(date -u -d "@$(( NOW_MS / 1000 - 86400 ))" +%F)
Y2=$(date -u -d "@$(( NOW_MS / 1000 - 2 * 86400 ))" +%F)
cold() { echo "$V/cold/${1:0:4}/${1:5:2}"; }

mkdir -p "$V/hot"
printf '{"timestampMs":%s,"n":1}\n{"timestampMs":%s,"n":2}\n{"timestampMs":%s,"n":3}\n' \
  $((NOW_MS - 2 * DAY_MS)) $((NOW_MS - DAY_MS)) "$NOW_MS" >"$V/audit-chain.jsonl"
printf '%064d' 7 >"$V/audit-anchor.bin"
printf '{"schema_version": 1, "last_seen_date": "%s"}' "$Y1" >"$V/chrono_state.json"
for f in "audit-meta-$Y1.jsonl" "interaction-log-$Y1.jsonl" "close_receipt-$Y1.bin"; do echo x >"$V/hot/$f"; done

setsid xvfb-run -a "$APP" >"$WORK/out" 2>&1 &
PID=$!
# The hook has run once the chrono state names today (its last write).
hook_ran() { grep -q "\"$TODAY\"" "$V/chrono_state.json" 2>/dev/null; }
wait_for 60 hook_ran || { cat "$WORK/out" >&2; fail "the start-up hook did not run"; }

[ "$(cat "$(cold "$Y2")/audit-chain-$Y2.jsonl")" = "{\"timestampMs\":$((NOW_MS - 2 * DAY_MS)),\"n\":1}" ] || fail "day -2"
[ -f "$(cold "$Y1")/audit-chain-$Y1.jsonl" ] || fail "day -1 chain not in cold"
[ "$(head -n1 "$V/hot/audit-chain-$TODAY.jsonl")" = "{\"timestampMs\":$NOW_MS,\"n\":3}" ] || fail "today's chain not in hot"
# The interface starts sealing as soon as it runs (the legacy test chain is
# no real chain, so it seals the tamper finding), and each seal replaces the
# anchor. What the hook guarantees: the anchor is the copied legacy one until
# the first seal, and from then on the hot chain's newest seal.
anchor_ok() {
  local anchor last
  anchor=$(cat "$V/hot/audit-anchor-$TODAY.bin" 2>/dev/null) || return 1
  [ "$anchor" = "$(printf '%064d' 7)" ] && return 0
  last=$(tail -n1 "$V/hot/audit-chain-$TODAY.jsonl" | jq -r '.sealHash? // empty' 2>/dev/null) || return 1
  [ -n "$last" ] && [ "$anchor" = "$last" ]
}
wait_for 10 anchor_ok || fail "anchor neither the copied legacy anchor nor the newest seal"
[ -f "$V/audit-chain.jsonl.migrated" ] && [ -f "$V/audit-anchor.bin.migrated" ] || fail "legacy files not renamed"
[ -f "$(cold "$Y1")/audit-meta-$Y1.jsonl" ] && [ -f "$(cold "$Y1")/interaction-log-$Y1.jsonl" ] || fail "day -1 not rolled"
[ -f "$V/hot/close_receipt-$Y1.bin" ] || fail "receipt left hot"
[ "$(wc -c <"$V/hot/README.txt")" = 437 ] && [ "$(wc -c <"$V/cold/README.txt")" = 319 ] || fail "readmes"
! grep -q "non-fatal" "$WORK/out" || { cat "$WORK/out" >&2; fail "a start-up step failed"; }
echo "vault start-up: ok"
