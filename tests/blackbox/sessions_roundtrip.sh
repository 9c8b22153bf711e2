#!/usr/bin/env bash
# A session's whole life through the headless runner, with the error answer of
# each refusal, plus personas and the legal documents. Usage: $0 BUILD_DIR
set -u
BUILD=$(cd "$1" && pwd)
INVOKE="$BUILD/zv-invoke"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME="$WORK/data"
DATA="$XDG_DATA_HOME/com.tamberlinsystems.zarn-vantor"
SESS="$DATA/sessions"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect CMD ARGS EXPECTED-LINE: the runner's one output line must match exactly.
expect() {
  local got
  got=$("$INVOKE" "$1" "$2" 2>/dev/null)
  [ "$got" == "$3" ] || fail "$1 $2"$'\n'"   got:      $got"$'\n'"   expected: $3"
}
ok() { expect "$1" "$2" "{\"cmd\":\"$1\",\"ok\":${3:-null}}"; }
err() { expect "$1" "$2" "{\"cmd\":\"$1\",\"err\":\"$3\"}"; }

ID=chat_20250101_0001
A='{"id":"'$ID'","scope":"active"}'
R='{"id":"'$ID'","scope":"archive"}'

ok sessions_init_dir '{}' "\"$SESS\""
ok sessions_create_meta '{"id":"'$ID'","metaRaw":"{\"title\":\"First\"}"}'
err sessions_create_meta '{"id":"'$ID'","metaRaw":"{}"}' id_collision
for n in 1 2 3; do
  ok sessions_append '{"id":"'$ID'","line":"{\"role\":\"user\",\"content\":\"line '$n'\"}"}'
done
ok sessions_list_active '{}' '[{"id":"'$ID'","metaRaw":"{\"title\":\"First\"}"}]'
ok sessions_load "$A" '["{\"role\":\"user\",\"content\":\"line 1\"}","{\"role\":\"user\",\"content\":\"line 2\"}","{\"role\":\"user\",\"content\":\"line 3\"}"]'
ok sessions_update_meta '{"id":"'$ID'","scope":"active","metaRaw":"{\"title\":\"Renamed\"}"}'
ok sessions_archive '{"id":"'$ID'"}'
ok sessions_list_active '{}' '[]'
ok sessions_list_archive '{}' '[{"id":"'$ID'","metaRaw":"{\"title\":\"Renamed\"}"}]'
err sessions_load "$A" session_not_found
err sessions_update_meta '{"id":"'$ID'","scope":"active","metaRaw":"{}"}' session_not_found
err sessions_archive '{"id":"'$ID'"}' session_not_found
ok sessions_restore_from_archive '{"id":"'$ID'"}'
err sessions_restore_from_archive '{"id":"'$ID'"}' session_not_found

# The raw export is the session file, byte for byte.
"$INVOKE" sessions_export_jsonl "$A" 2>/dev/null |
  python3 -c 'import json,sys; sys.stdout.write(json.loads(sys.stdin.read())["ok"])' >"$WORK/exported.jsonl"
cmp -s "$WORK/exported.jsonl" "$SESS/active/$ID.jsonl" || fail "export_jsonl differs from the session file"
[ "$(wc -l <"$WORK/exported.jsonl")" -eq 3 ] || fail "export_jsonl holds $(wc -l <"$WORK/exported.jsonl") lines"
ok sessions_export_to_path '{"id":"'$ID'","scope":"active","destPath":"'"$WORK/copy.jsonl"'"}'
cmp -s "$WORK/copy.jsonl" "$SESS/active/$ID.jsonl" || fail "export_to_path differs from the session file"
ok sessions_export_jsonl "$R" '""'
err sessions_export_to_path '{"id":"'$ID'","scope":"active","destPath":"'"$WORK/x\\u0000y"'"}' \
  "Failed to write export file: file name contained an unexpected NUL byte"
[ ! -e "$WORK/x" ] || fail "a path cut at its NUL byte was written"

ok sessions_delete "$A"
err sessions_delete "$A" session_not_found
[ -z "$(find "$SESS" -type f ! -name sessions.lock)" ] || fail "files left after delete"

# Refusals, each with its exact answer and before any file is touched.
err sessions_load '{"id":"short","scope":"active"}' invalid_id_length
err sessions_load '{"id":"'$(printf 'a%.0s' {1..49})'","scope":"active"}' invalid_id_length
err sessions_load '{"id":"../../etc/pw","scope":"active"}' invalid_id_chars
err sessions_load '{"id":"abcdefghij..","scope":"active"}' invalid_id_chars
err sessions_load '{"id":"Chat_20250101","scope":"active"}' invalid_id_format
err sessions_load '{"id":"chat-20250101","scope":"active"}' invalid_id_format
err sessions_load '{"id":"'$ID'","scope":"Active"}' invalid_scope
err sessions_delete '{"id":"'$ID'","scope":"trash"}' invalid_scope
err sessions_append '{"id":"'$ID'","line":"a\nb"}' invalid_line_contains_newline
err sessions_load '{"id":"'$ID'"}' \
  'invalid args `scope` for command `sessions_load`: command sessions_load missing required key scope'
[ ! -e "$SESS/active/$ID.jsonl" ] || fail "a refused append wrote"

# Personas.
P='{"id":"scout","displayName":"Scout","icon":"compass","colorAccent":"#abc","prompts":{"answerer":"a","planner":"p","revoicer":"r"}}'
ok personas_create '{"persona":'"$P"'}' '{"path":"'"$DATA/personas/scout.json"'"}'
err personas_create '{"persona":'"$P"'}' id_collision
ok personas_update '{"persona":'"${P/Scout/Scout II}"'}' '{"path":"'"$DATA/personas/scout.json"'"}'
err personas_create '{"persona":'"${P/scout/..\/..\/x}"'}' invalid_id_chars
ok personas_overrides_read '{}' '"{\"version\":1,\"overrides\":{}}"'
ok personas_overrides_write '{"raw":"{\"version\":1,\"overrides\":{\"coder\":{}}}"}'
ok personas_overrides_read '{}' '"{\"version\":1,\"overrides\":{\"coder\":{}}}"'
for raw in '' '{} x'; do
  "$INVOKE" personas_overrides_write '{"raw":"'"$raw"'"}' 2>/dev/null |
    grep -q '^{"cmd":"personas_overrides_write","err":"overrides JSON parse failure: .' ||
    fail "overrides '$raw' was not refused as unparseable"
done
ok personas_overrides_read '{}' '"{\"version\":1,\"overrides\":{\"coder\":{}}}"'
[ "$("$INVOKE" personas_list '{}' | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["ok"]))')" == 2 ] ||
  fail "personas_list should hold the persona and the overrides"
grep -q '"displayName": "Scout II"' "$DATA/personas/scout.json" || fail "update not written"
err personas_reveal_in_explorer '{"path":"/"}' no_parent_dir
err personas_reveal_in_explorer '{"path":"'"$WORK/none"'"}' path_not_found
ok personas_delete '{"id":"scout"}' true
ok personas_delete '{"id":"scout"}' false

# Legal documents resolve beside the executable and are PDF files.
for pair in about:about terms:terms_of_service privacy_policy:privacy_policy ai_disclosure:ai_disclosure \
  oss_licenses:open_source_licenses; do
  key=${pair%%:*} file=${pair#*:}.pdf
  ok get_legal_asset_url '{"doc":"'$key'"}' "\"$BUILD/resources/assets/legal/$file\""
  [ "$(head -c 5 "$BUILD/resources/assets/legal/$file")" == "%PDF-" ] || fail "$file is not a PDF"
done
err get_legal_asset_url '{"doc":"Terms"}' "Unknown legal doc key: Terms"

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
