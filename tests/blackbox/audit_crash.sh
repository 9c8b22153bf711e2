#!/usr/bin/env bash
# Kills the headless runner with SIGKILL in the middle of a stream of seals,
# run after run, each time in a fresh data home: as many runs as leave room
# for another within a time budget well inside the test's limit, at least
# MIN_KILLS and at most MAX_KILLS (a run takes many times as long on a busy
# machine). The kills are spread over the whole of a seal: each run measures
# how fast its seals land and kills at its own fraction of that interval
# after a line lands (the fractions step by the golden ratio, so however many
# runs there are they spread over the whole interval), so between them the
# kills fall before, inside and after the line's write and the anchor's. Each
# time the next start (run_self_healing) must find a clean, whole vault: a
# seal cut off between its line and its anchor is caught up, the first bytes
# of one killed inside its line are cut, neither is reported as tampering,
# and no temporary file of the dead runner stays behind. Then a dropped, an
# edited and a twice-stale chain must still be reported as tampered, and so
# must bytes glued in front of a seal that are no seal's start, and a line
# longer than any seal, while an older writer's trace reads as its seal. Last, a
# seal killed inside its line at every cut (a kill rarely falls inside the
# one write of a line, so it is made by hand): the next process's seal is
# read back and the day verifies.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
CHECK="$HERE/check_audit_chain.py"
# The interpreter itself, found once: a version manager's wrapper in front of
# it can take seconds a start on a loaded machine.
PY=$(python3 -c 'import sys; print(sys.executable)')
WORK=$(mktemp -d)
PID=""
cleanup() {
  if [ -n "$PID" ]; then kill -KILL "$PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

MIN_KILLS=6
MAX_KILLS=16
BUDGET_S=150
# More seals than a run reaches before its kill: those after it never run.
SEALS=400
printf '{"cmd":"seal_audit_event","args":{"request":{"eventType":"audit.crash.n%d"}}}\n' $(seq 1 $SEALS) >"$WORK/seals.jsonl"

# A pipe nobody writes to: `read -t` on it waits without starting a process,
# so the waits below are as fine as the seals they time.
exec {IDLE}<> <(:)
pause() { read -r -t "$1" -u "$IDLE" _ || true; }
now_us() { local t=${EPOCHREALTIME/./}; echo $((10#$t)); }
# Lines in the chain files so far.
chain_lines() {
  local n=0 f
  for f in "$1"/audit-chain-*.jsonl; do
    [ -f "$f" ] || continue
    mapfile -t _lines <"$f"
    n=$((n + ${#_lines[@]}))
  done
  echo "$n"
}
# Waits until the chain has $2 lines; fails when the runner ended first.
wait_lines() {
  while [ "$(chain_lines "$1")" -lt "$2" ]; do
    kill -0 "$PID" 2>/dev/null || fail "the runner ended before $2 seals"
    pause 0.001
  done
}

caught=0
run=0
started=$SECONDS
longest=0
while [ "$run" -lt "$MIN_KILLS" ] ||
  { [ "$run" -lt "$MAX_KILLS" ] && [ $((SECONDS - started + 2 * longest)) -lt "$BUDGET_S" ]; }; do
  run=$((run + 1))
  run_started=$SECONDS
  export XDG_DATA_HOME="$WORK/data-$run"
  D="$XDG_DATA_HOME/com.tamberlinsystems.zarn-vantor"
  HOT="$D/vault/hot"
  "$BUILD/zv-invoke" --timeout-ms 600000 <"$WORK/seals.jsonl" >/dev/null 2>&1 &
  PID=$!
  # The interval between seals, measured over four of them after a random
  # few; then the kill, its fraction of that interval after the next line.
  first=$((2 + RANDOM % 5))
  wait_lines "$HOT" "$first"
  t0=$(now_us)
  wait_lines "$HOT" $((first + 4))
  interval_us=$(( ($(now_us) - t0) / 4 ))
  wait_lines "$HOT" $((first + 5))
  fraction_ppm=$(( ((run - 1) * 618034 + RANDOM * 1000000 / 32768 / MAX_KILLS) % 1000000 ))
  at_us=$(( interval_us * fraction_ppm / 1000000 ))
  pause "$(printf '%d.%06d' $((at_us / 1000000)) $((at_us % 1000000)))"
  kill -KILL "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
  PID=""
  CHAIN=$(ls "$HOT"/audit-chain-*.jsonl)
  ANCHOR=$(ls "$HOT"/audit-anchor-*.bin)
  before=$(cat "$ANCHOR")

  clean=$("$BUILD/zv-invoke" run_self_healing '{}' 2>/dev/null | jq -c .ok.auditVaultClean)
  [ "$clean" = true ] || fail "run $run: an interrupted seal reported as tampering"
  "$PY" "$CHECK" "$CHAIN" "$ANCHOR" || fail "run $run: the chain is not whole or its anchor not caught up"
  [ ! -e "$D/recovery/audit-vault-review-required.txt" ] || fail "run $run: review note written"
  if [ "$before" != "$(cat "$ANCHOR")" ]; then
    caught=$((caught + 1))
    grep -q "anchor caught up after an interrupted seal" "$D/logs/kernel-log.md" || fail "run $run: catch-up not logged"
  fi
  leftovers=$(find "$D" -name '*.tmp-*' -o -name '*.new-*' | wc -l)
  [ "$leftovers" = 0 ] || fail "run $run: $leftovers temporary files left"
  [ $((SECONDS - run_started)) -le "$longest" ] || longest=$((SECONDS - run_started))
done
echo "$run kills: $caught anchors caught up"

# Damage that is not an interrupted seal stays a tamper finding. Each case
# starts from the same whole chain of a few seals and its anchor.
export XDG_DATA_HOME="$WORK/data-tamper"
D="$XDG_DATA_HOME/com.tamberlinsystems.zarn-vantor"
HOT="$D/vault/hot"
head -n 5 "$WORK/seals.jsonl" | "$BUILD/zv-invoke" --timeout-ms 60000 >/dev/null
CHAIN=$(ls "$HOT"/audit-chain-*.jsonl)
ANCHOR=$(ls "$HOT"/audit-anchor-*.bin)
"$PY" "$CHECK" "$CHAIN" "$ANCHOR" || fail "the chain to tamper with is not whole"
[ "$("$BUILD/zv-invoke" run_self_healing '{}' | jq -c .ok.auditVaultClean)" = true ] || fail "the untouched chain is not clean"
cp "$CHAIN" "$WORK/chain" && cp "$ANCHOR" "$WORK/anchor"
untouched() {
  cp "$WORK/chain" "$CHAIN" && cp "$WORK/anchor" "$ANCHOR"
  rm -f "$D/recovery/audit-vault-review-required.txt"
}
tamper() {
  untouched
  "$@"
  ! "$PY" "$CHECK" "$CHAIN" "$ANCHOR" 2>/dev/null || fail "the independent reader accepted: $*"
  [ "$("$BUILD/zv-invoke" run_self_healing '{}' | jq -c .ok.auditVaultClean)" = false ] || fail "accepted: $*"
  [ -e "$D/recovery/audit-vault-review-required.txt" ] || fail "no review note: $*"
}
drop_last() { sed -i '$d' "$CHAIN"; }
edit_last() { sed -i '$s/"deviceHash":"./"deviceHash":"x/' "$CHAIN"; }
anchor_two_behind() { printf '%s' "$(tail -n3 "$CHAIN" | head -n1 | jq -r .sealHash)" >"$ANCHOR"; }
edit_before_stale() { edit_last; printf '%s' "$(tail -n2 "$CHAIN" | head -n1 | jq -r .sealHash)" >"$ANCHOR"; }
# Puts the bytes $2 in front of line $1.
glue_before() {
  "$PY" -c 'import sys; p, n, b = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
lines = open(p, "rb").read().split(b"\n"); lines[n - 1] = b + lines[n - 1]; open(p, "wb").write(b"\n".join(lines))' \
    "$CHAIN" "$1" "$2"
}
# A line longer than any seal after line $1, ended when $2 is "ended".
long_line() {
  { head -n "$1" "$WORK/chain"; head -c $((33 << 20)) /dev/zero | tr '\0' j
    if [ "$2" = ended ]; then echo; fi
    tail -n +$(($1 + 1)) "$WORK/chain"; } >"$CHAIN"
}
hand_made='{"schemaVersion":1,"eventType":"audit.profile.login_failed","note":"inserted by hand, never sealed"'
tamper drop_last
tamper edit_last
tamper anchor_two_behind
tamper edit_before_stale
tamper glue_before 2 "$hand_made"
tamper glue_before 5 "$hand_made"
tamper long_line 2 ended
tamper long_line 5 ended
tamper long_line 5 without_end
# The seals go on after the long line, kept and ended, and are read back.
sealed=$("$BUILD/zv-invoke" seal_audit_event '{"request":{"eventType":"audit.crash.after_long"}}' | jq -r .ok.sealHash)
[ "$(tail -n1 "$CHAIN" | jq -r .sealHash)" = "$sealed" ] || fail "no seal after a long line"
[ "$("$BUILD/zv-invoke" audit_vault_read_tail '{"limit":1}' | jq -r '.ok[0].sealHash')" = "$sealed" ] ||
  fail "the seal after a long line is not read back"
[ "$(wc -l <"$CHAIN")" = 7 ] || fail "the long line was not kept as a line of its own"
# What an older writer left when it was killed inside a line and then glued
# the next seal onto it: the start of the line it was writing, linked where
# the next seal links. It reads as that seal: the day is whole.
untouched
older=$(sed -n 2p "$WORK/chain" | "$PY" -c 'import sys; l = sys.stdin.read(); print(l[:l.index("\"previousHash\"") + 30], end="")')
glue_before 2 "$older"
"$PY" "$CHECK" "$CHAIN" "$ANCHOR" || fail "the independent reader refused an older writer's trace"
[ "$("$BUILD/zv-invoke" run_self_healing '{}' | jq -c .ok.auditVaultClean)" = true ] || fail "an older writer's trace read as tampering"
[ ! -e "$D/recovery/audit-vault-review-required.txt" ] || fail "review note for an older writer's trace"

# A seal killed inside its line: the day's first two lines, then the first
# bytes of the third without a line end, the anchor at the second. The next
# process cuts them (and says so) before its seal, which is read back, and
# the day is whole; a line whole but for its line end is ended, kept and its
# anchor caught up.
export XDG_DATA_HOME="$WORK/data-torn"
D="$XDG_DATA_HOME/com.tamberlinsystems.zarn-vantor"
HOT="$D/vault/hot"
head -n 3 "$WORK/seals.jsonl" | "$BUILD/zv-invoke" --timeout-ms 60000 >/dev/null
CHAIN=$(ls "$HOT"/audit-chain-*.jsonl)
ANCHOR=$(ls "$HOT"/audit-anchor-*.bin)
head -n 2 "$CHAIN" >"$WORK/two"
third=$(sed -n 3p "$CHAIN")
second_seal=$(sed -n 2p "$CHAIN" | jq -r .sealHash)
# The lines are ASCII: a character is a byte.
len=${#third}
for cut in 1 40 $((len - 1)) "$len"; do
  { cat "$WORK/two"; printf '%s' "${third:0:cut}"; } >"$CHAIN"
  printf '%s' "$second_seal" >"$ANCHOR"
  out=$("$BUILD/zv-invoke" seal_audit_event '{"request":{"eventType":"audit.crash.after_torn"}}' 2>"$WORK/stderr")
  sealed=$(jq -r .ok.sealHash <<<"$out")
  [ "$sealed" != null ] || fail "cut at $cut: the next seal failed: $out"
  newest=$("$BUILD/zv-invoke" audit_vault_read_tail '{"limit":1}' | jq -r '.ok[0].sealHash')
  [ "$newest" = "$sealed" ] || fail "cut at $cut: the next seal is not read back"
  [ "$("$BUILD/zv-invoke" verify_audit_vault '{}' | jq -c .ok)" = true ] || fail "cut at $cut: the day does not verify"
  "$PY" "$CHECK" "$CHAIN" "$ANCHOR" || fail "cut at $cut: the chain is not whole"
  if [ "$cut" -lt "$len" ]; then
    grep -q "cut the last $cut bytes of $(basename "$CHAIN")" "$WORK/stderr" || fail "cut at $cut: the cut not said"
    [ "$(wc -l <"$CHAIN")" = 3 ] || fail "cut at $cut: the torn bytes were kept"
  else
    [ "$(sed -n 3p "$CHAIN")" = "$third" ] && [ "$(wc -l <"$CHAIN")" = 4 ] || fail "the whole line was not kept"
  fi
done
echo "audit crash recovery: ok"
