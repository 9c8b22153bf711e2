#!/usr/bin/env bash
# The data directory is the user's alone even when another tool created it
# open (0755), and every file the core writes there is 0600 whatever the
# umask; the directory above it is never touched.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export XDG_DATA_HOME="$WORK/share"
D="$XDG_DATA_HOME/com.tamberlinsystems.zarn-vantor"
mkdir -p "$D"
chmod 0755 "$XDG_DATA_HOME" "$D"
umask 000

STATE=$("$BUILD/zv-invoke" load_reze_zadado_state '{}' | jq -c .ok)
P='{"id":"scout","displayName":"Scout","icon":"compass","colorAccent":"#abc","prompts":{"answerer":"a","planner":"p","revoicer":"r"}}'
"$BUILD/zv-invoke" >"$WORK/out" <<JSON || true
{"cmd":"run_self_healing","args":{}}
{"cmd":"seal_audit_event","args":{"request":{"eventType":"audit.test.private"}}}
{"cmd":"interaction_log_append","args":{"jsonLine":"{\"timestampMs\":1,\"content\":\"private\"}"}}
{"cmd":"sessions_create_meta","args":{"id":"session_0001","metaRaw":"{}"}}
{"cmd":"sessions_append","args":{"id":"session_0001","line":"{\"role\":\"user\"}"}}
{"cmd":"personas_create","args":{"persona":$P}}
{"cmd":"personas_overrides_write","args":{"raw":"{}"}}
{"cmd":"save_reze_zadado_state","args":{"state":$STATE}}
{"cmd":"create_local_profile","args":{"request":{"displayName":"Ana","password":"pass word"}}}
JSON
[ "$(grep -c '"ok"' "$WORK/out")" = 9 ] || { cat "$WORK/out" >&2; fail "a command failed"; }

[ "$(stat -c %a "$D")" = 700 ] || fail "data directory is $(stat -c %a "$D")"
[ "$(stat -c %a "$XDG_DATA_HOME")" = 755 ] || fail "the parent was changed"
open=$(find "$D" -type f ! -perm 0600 -printf '%m %P\n')
[ -z "$open" ] || fail "files readable by others:
$open"
[ "$(find "$D" -type f | wc -l)" -ge 10 ] || fail "too few files written to judge"
echo "private data: ok"
