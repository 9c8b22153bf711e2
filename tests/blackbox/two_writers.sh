#!/usr/bin/env bash
# Two headless runners change the same files at once, as the window and the
# command runner do: one appends, the other rewrites or moves. Every append
# that was answered "ok" must be in the files afterwards.
#   1. Rows of session Y are appended to the interaction log while the other
#      runner appends a row of session X and deletes session X, over and over
#      (each deletion rewrites the day file).
#   2. Lines are appended to a chat while the other runner archives and
#      restores it, over and over (an append may be refused while the chat is
#      archived, but never answered "ok" and then lost).
# Usage: $0 BUILD_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export XDG_DATA_HOME="$WORK/data"
DATA="$XDG_DATA_HOME/com.tamberlinsystems.zarn-vantor"
INVOKE=("$BUILD/zv-invoke" --timeout-ms 600000)

# together NAME: runs the runners fed by $WORK/NAME-a.in and $WORK/NAME-b.in
# side by side, both held at a start line so that their calls overlap. A
# runner exits 1 when a call was refused; what each answered is checked after.
together() {
  PIDS=()
  for side in a b; do
    (while [ ! -e "$WORK/$1-go" ]; do sleep 0.01; done
     exec "${INVOKE[@]}" <"$WORK/$1-$side.in" >"$WORK/$1-$side.out") &
    PIDS+=($!)
  done
  touch "$WORK/$1-go"
  for pid in "${PIDS[@]}"; do
    local rc=0
    wait "$pid" || rc=$?
    [ "$rc" -le 1 ] || fail "$1: a runner ended with $rc"
  done
  PIDS=()
}

"${INVOKE[@]}" sessions_init_dir '{}' >/dev/null

# 1. Interaction log: appends of Y against deletions of X.
Y=session_yyyy_0001
X=session_xxxx_0001
for i in $(seq 1 3000); do
  echo '{"cmd":"interaction_log_append","args":{"jsonLine":"{\"sessionId\":\"'$Y'\",\"timestampMs\":'$i',\"content\":\"y'$i'\"}"}}'
done >"$WORK/log-a.in"
for i in $(seq 1 600); do
  echo '{"cmd":"interaction_log_append","args":{"jsonLine":"{\"sessionId\":\"'$X'\",\"timestampMs\":'$i',\"content\":\"x'$i'\"}"}}'
  echo '{"cmd":"interaction_log_delete_session","args":{"sessionId":"'$X'"}}'
done >"$WORK/log-b.in"
together log
acked=$(grep -c '"ok":null' "$WORK/log-a.out" || true)
[ "$acked" = 3000 ] || fail "interaction log: $acked of 3000 appends answered ok: $(grep -v '"ok"' "$WORK/log-a.out" | head -1)"
deletes=$(grep -c '"cmd":"interaction_log_delete_session","ok":1}' "$WORK/log-b.out" || true)
[ "$deletes" = 600 ] || fail "interaction log: $deletes of 600 deletions removed their row"
# The day may turn during the run: every day file counts.
rows() { find "$DATA/vault" -name 'interaction-log-*.jsonl' -exec cat {} + | grep -c "\"sessionId\":\"$1\"" || true; }
[ "$(rows $Y)" = "$acked" ] || fail "interaction log: $acked appends answered ok, $(rows $Y) rows of them left"
[ "$(rows $X)" = 0 ] || fail "interaction log: $(rows $X) rows of the deleted session left"
echo "interaction log: 3000 appends beside 600 deletions, none lost"

# 2. Sessions: appends to a chat against its archiving and restoring.
S=session_ssss_0001
"${INVOKE[@]}" sessions_create_meta '{"id":"'$S'","metaRaw":"{}"}' | grep -q '"ok":null' || fail "create_meta"
for i in $(seq 1 3000); do
  echo '{"cmd":"sessions_append","args":{"id":"'$S'","line":"{\"n\":'$i'}"}}'
done >"$WORK/chat-a.in"
for i in $(seq 1 400); do
  echo '{"cmd":"sessions_archive","args":{"id":"'$S'"}}'
  echo '{"cmd":"sessions_restore_from_archive","args":{"id":"'$S'"}}'
done >"$WORK/chat-b.in"
together chat
[ "$(grep -c '"ok":null' "$WORK/chat-b.out" || true)" = 800 ] ||
  fail "sessions: a move was refused: $(grep -v '"ok"' "$WORK/chat-b.out" | head -1)"
acked=$(grep -c '"ok":null' "$WORK/chat-a.out" || true)
refused=$(grep -c '"err":"session_archived"' "$WORK/chat-a.out" || true)
[ $((acked + refused)) = 3000 ] || fail "sessions: an append failed otherwise: $(grep -v '"ok"' "$WORK/chat-a.out" | grep -v session_archived | head -1)"
[ -e "$DATA/sessions/active/$S.meta.json" ] || fail "sessions: the chat is not active after its last restore"
lines=$(wc -l <"$DATA/sessions/active/$S.jsonl")
[ "$lines" = "$acked" ] || fail "sessions: $acked appends answered ok, $lines lines in the chat"
[ -z "$(ls -A "$DATA/sessions/archive")" ] || fail "sessions: files left in the archive: $(ls "$DATA/sessions/archive")"
echo "sessions: $acked appends kept and $refused refused beside 800 moves, none lost"
echo "two writers: ok"
