#!/usr/bin/env bash
# A plain file where a store's directory belongs, and a directory where a
# transcript belongs, fail at once with the store's own text; an audit line
# whose time stamp is beyond 64 bits still counts as a good line.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
NOTDIR="Not a directory (os error 20)"
n=0

# case NAME SETUP COMMAND ARGS EXPECTED-ERROR
case_() {
  local name=$1 setup=$2 cmd=$3 args=$4 want=$5
  n=$((n + 1))
  export XDG_DATA_HOME="$WORK/$n"
  D="$XDG_DATA_HOME/com.tamberlinsystems.zarn-vantor"
  mkdir -p "$D"
  eval "$setup"
  local got
  got=$({ "$BUILD/zv-invoke" "$cmd" "$args" || true; } | jq -r '.err // "answered ok"')
  [ "$got" = "$want" ] || fail "$name: expected '$want', got '$got'"
}

P='{"id":"scout","displayName":"Scout","icon":"compass","colorAccent":"#abc","prompts":{"answerer":"a","planner":"p","revoicer":"r"}}'
PERSONAS="Failed to create personas directory: $NOTDIR"
SESSIONS="Failed to create sessions directory: $NOTDIR"
case_ "personas_init_dir" 'touch "$D/personas"' personas_init_dir '{}' "$PERSONAS"
case_ "personas_create" 'touch "$D/personas"' personas_create '{"persona":'"$P"'}' "$PERSONAS"
case_ "personas_overrides_write" 'touch "$D/personas"' personas_overrides_write '{"raw":"{}"}' "$PERSONAS"
case_ "sessions_init_dir" 'mkdir "$D/sessions"; touch "$D/sessions/active"' sessions_init_dir '{}' "$SESSIONS"
case_ "sessions_create_meta" 'mkdir "$D/sessions"; touch "$D/sessions/active"' sessions_create_meta \
  '{"id":"session_0001","metaRaw":"{}"}' "$SESSIONS"
case_ "sessions_append" 'mkdir "$D/sessions"; touch "$D/sessions/active"' sessions_append \
  '{"id":"session_0001","line":"{}"}' "$SESSIONS"
case_ "sessions_append to a directory" 'mkdir -p "$D/sessions/active/session_0001.jsonl"' sessions_append \
  '{"id":"session_0001","line":"{}"}' "Failed to open session transcript: Is a directory (os error 21)"
case_ "create_local_profile" 'touch "$D/security"' create_local_profile \
  '{"request":{"displayName":"Ana","password":"pass word"}}' "Failed to create local credential directory: $NOTDIR"
case_ "interaction_log_append" 'mkdir -p "$D/vault"; touch "$D/vault/hot"' interaction_log_append \
  '{"jsonLine":"{\"timestampMs\":1}"}' "Failed to create vault directory: $NOTDIR"
STATE=$(XDG_DATA_HOME="$WORK/fresh" "$BUILD/zv-invoke" load_reze_zadado_state '{}' | jq -c .ok)
case_ "save_reze_zadado_state" 'rmdir "$D"; touch "$D"' save_reze_zadado_state '{"state":'"$STATE"'}' \
  "Failed to create Reze Zadado directory: $NOTDIR"

# A time stamp of 2^64 and one of 2^128 - 1: not sealed, so the chain verifies
# and the tail read lists the line.
for big in 18446744073709551616 340282366920938463463374607431768211455; do
  export XDG_DATA_HOME="$WORK/big-$big"
  "$BUILD/zv-invoke" seal_audit_event '{"request":{"eventType":"audit.test.wide"}}' >/dev/null
  CHAIN=$(ls "$XDG_DATA_HOME"/com.tamberlinsystems.zarn-vantor/vault/hot/audit-chain-*.jsonl)
  sed -i "s/\"timestampMs\":[0-9]*/\"timestampMs\":$big/" "$CHAIN"
  [ "$("$BUILD/zv-invoke" verify_audit_vault '{}' | jq -c .ok)" = true ] || fail "timestampMs $big breaks verify"
  [ "$("$BUILD/zv-invoke" audit_vault_read_tail '{"limit":5}' | jq -c '.ok | length')" = 1 ] ||
    fail "timestampMs $big dropped by the tail read"
done
sed -i 's/"timestampMs":[0-9]*/"timestampMs":340282366920938463463374607431768211456/' "$CHAIN"
[ "$("$BUILD/zv-invoke" verify_audit_vault '{}' | jq -c .ok)" = false ] || fail "timestampMs of 2^128 accepted"
echo "error texts: ok"
