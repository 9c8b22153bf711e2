#!/usr/bin/env bash
# Kills the headless runner with SIGKILL at random points of a run of 2,000
# seals, twenty times. Each time the next start (run_self_healing) must find a
# clean vault whenever the chain itself is whole: a seal cut off between its
# line and its anchor is caught up, not reported as tampering, and no
# temporary file of the dead runner stays behind. Then a truncated, an edited
# and a twice-stale chain must still be reported as tampered.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
CHECK="$HERE/check_audit_chain.py"
WORK=$(mktemp -d)
PID=""
cleanup() {
  if [ -n "$PID" ]; then kill -KILL "$PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }

SEALS=2000
for i in $(seq 1 $SEALS); do
  echo '{"cmd":"seal_audit_event","args":{"request":{"eventType":"audit.crash.n'"$i"'"}}}'
done >"$WORK/seals.jsonl"

caught=0
for run in $(seq 1 20); do
  export XDG_DATA_HOME="$WORK/data-$run"
  D="$XDG_DATA_HOME/com.tamberlinsystems.zarn-vantor"
  HOT="$D/vault/hot"
  CHAIN="$HOT/audit-chain-$(date -u +%F).jsonl"
  # Kill once the chain has reached a random length.
  target=$(( (RANDOM * 32768 + RANDOM) % (SEALS - 2) + 2 ))
  "$BUILD/zv-invoke" --timeout-ms 600000 <"$WORK/seals.jsonl" >/dev/null 2>&1 &
  PID=$!
  while kill -0 "$PID" 2>/dev/null && [ "$(lines "$CHAIN")" -lt "$target" ]; do sleep 0.01; done
  kill -KILL "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
  PID=""
  CHAIN=$(ls "$HOT"/audit-chain-*.jsonl)
  ANCHOR=$(ls "$HOT"/audit-anchor-*.bin)
  before=$(cat "$ANCHOR")

  report=$("$BUILD/zv-invoke" run_self_healing '{}' | jq -c .ok)
  if python3 "$CHECK" "$CHAIN" 2>/dev/null; then
    [ "$(jq -c .auditVaultClean <<<"$report")" = true ] || fail "run $run: an interrupted seal reported as tampering"
    python3 "$CHECK" "$CHAIN" "$ANCHOR" || fail "run $run: anchor not caught up"
    [ ! -e "$D/recovery/audit-vault-review-required.txt" ] || fail "run $run: review note written"
    if [ "$before" != "$(cat "$ANCHOR")" ]; then
      caught=$((caught + 1))
      grep -q "anchor caught up after an interrupted seal" "$D/logs/kernel-log.md" || fail "run $run: catch-up not logged"
    fi
  else
    # A kill inside the write of a line leaves a torn line: that chain is
    # not whole and stays a finding.
    [ "$(jq -c .auditVaultClean <<<"$report")" = false ] || fail "run $run: a torn chain reported clean"
  fi
  leftovers=$(find "$D" -name '*.tmp-*' -o -name '*.new-*' | wc -l)
  [ "$leftovers" = 0 ] || fail "run $run: $leftovers temporary files left"
done
echo "20 kills: $caught anchors caught up"

# Damage that is not an interrupted seal stays a tamper finding. Each case
# starts from the last run's intact files.
cp "$CHAIN" "$WORK/chain" && cp "$ANCHOR" "$WORK/anchor"
tamper() {
  cp "$WORK/chain" "$CHAIN" && cp "$WORK/anchor" "$ANCHOR"
  rm -f "$D/recovery/audit-vault-review-required.txt"
  "$@"
  [ "$("$BUILD/zv-invoke" run_self_healing '{}' | jq -c .ok.auditVaultClean)" = false ] || fail "accepted: $*"
  [ -e "$D/recovery/audit-vault-review-required.txt" ] || fail "no review note: $*"
}
drop_last() { sed -i '$d' "$CHAIN"; }
edit_last() { sed -i '$s/"deviceHash":"./"deviceHash":"x/' "$CHAIN"; }
anchor_two_behind() { printf '%s' "$(tail -n3 "$CHAIN" | head -n1 | jq -r .sealHash)" >"$ANCHOR"; }
edit_before_stale() { edit_last; printf '%s' "$(tail -n2 "$CHAIN" | head -n1 | jq -r .sealHash)" >"$ANCHOR"; }
tamper drop_last
tamper edit_last
tamper anchor_two_behind
tamper edit_before_stale
echo "audit crash recovery: ok"
