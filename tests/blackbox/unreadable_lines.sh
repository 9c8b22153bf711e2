#!/usr/bin/env bash
# Transcript lines and interaction-log rows that no reader reads back, through
# the headless runner: the runner refuses to store them, with why; a transcript
# an older build wrote with them is exported whole (TXT, PDF, raw JSONL), each
# such line carried with where it stood and why, and so are the log's rows in
# its session export and in the month ZIP. Usage: $0 BUILD_DIR
set -u
# shellcheck source=lib/data_dir.sh
. "$(dirname "$0")/lib/data_dir.sh"
INVOKE="$BUILD/zv-invoke"
WORK=$(mktemp -d -p "$TMP")
DATA="$D"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
has() { grep -qF -- "$2" <<<"$1" || fail "$3 lacks: $2"; }
pdf_text() { pdftotext -enc UTF-8 "$1" - 2>/dev/null; }

ID=chat_20250101_0001
SURROGATE='a lone surrogate (\\ud800-\\udfff) is not Unicode text'
cd "$WORK"

# Refused at append, with the reason; nothing is stored.
while IFS='|' read -r line want; do
  args=$(python3 -c 'import json,sys; print(json.dumps({"id": sys.argv[1], "line": sys.argv[2]}))' "$ID" "$line")
  got=$("$INVOKE" sessions_append "$args")
  [ "$got" == "{\"cmd\":\"sessions_append\",\"err\":\"invalid_line_not_a_json_object: $want\"}" ] ||
    fail "append of $line answered $got"
done <<EOF
not json{|invalid JSON: parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'
{"role":"user","content":"\\ud800"}|invalid text at \`content\`: $SURROGATE
EOF
[ -e "$DATA/sessions/active/$ID.jsonl" ] && fail "a refused line was stored"

# A transcript an older build wrote: a good line, a line that is no JSON and
# one whose content is half a surrogate pair.
GOOD='{"role":"user","content":"kept words","createdAt":"2024-05-06T07:08:09Z"}'
BROKEN='not json{'
HALF='{"role":"assistant","content":"half \ud800 pair"}'
mkdir -p "$DATA/sessions/active"
printf '%s\n%s\n%s\n' "$GOOD" "$BROKEN" "$HALF" >"$DATA/sessions/active/$ID.jsonl"
cp "$DATA/sessions/active/$ID.jsonl" "$WORK/stored.jsonl"
req() { echo '{"request":{"id":"'$ID'","scope":"active","format":"'$1'","locale":"en","exporterName":"Dana","sessionTitle":"Plans","sessionCreatedMs":1714979289000,"destPath":"'"$2"'"}}'; }

for format in txt pdf; do
  out=$("$INVOKE" sessions_export_$format "$(req $format "$WORK/s.$format")")
  counts=$(python3 -c 'import json,sys; v=json.loads(sys.argv[1])["ok"]; print(v["messageCount"], v["unreadableLineCount"])' "$out" 2>/dev/null)
  [ "$counts" == "3 2" ] || fail "sessions_export_$format answered $out"
done
text=$(cat "$WORK/s.txt")
has "$text" "[unreadable]  line 2: invalid JSON: parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'"$'\n'"  $BROKEN" TXT
has "$text" "[unreadable]  line 3: invalid text at \`content\`: ${SURROGATE//\\\\/\\}"$'\n'"  $HALF" TXT
text=$(pdf_text "$WORK/s.pdf")
for want in "kept words" "$BROKEN" "line 3: invalid text at" 'half \ud800 pair'; do has "$text" "$want" PDF; done

"$INVOKE" sessions_export_to_path '{"id":"'$ID'","scope":"active","destPath":"'"$WORK/s.jsonl"'"}' >/dev/null
cmp -s "$WORK/s.jsonl" "$WORK/stored.jsonl" || fail "the JSONL export differs from the transcript"
raw=$("$INVOKE" sessions_export_jsonl '{"id":"'$ID'","scope":"active"}' | python3 -c 'import json,sys; sys.stdout.write(json.load(sys.stdin)["ok"])')
[ "$raw" == "$(cat "$WORK/stored.jsonl")" ] || fail "sessions_export_jsonl differs from the transcript"

# The interaction log refuses such a row too; rows an older build stored are
# carried by the session export and by the month ZIP.
got=$("$INVOKE" interaction_log_append '{"jsonLine":"{\"timestampMs\":1,\"content\":\"\\ud800\"}"}')
has "$got" "so no reader could read it back: invalid text at \`content\`: $SURROGATE" interaction_log_append
NOW=$(date +%s)000
"$INVOKE" interaction_log_append '{"jsonLine":"{\"sessionId\":\"'$ID'\",\"timestampMs\":'$NOW',\"direction\":\"user_to_local\",\"content\":\"logged words\"}"}' >/dev/null
DAY="$DATA/vault/hot/interaction-log-$(date -u +%F).jsonl"
LOGHALF='{"sessionId":"'$ID'","timestampMs":'$NOW',"direction":"local_to_user","content":"log \udc00 half"}'
printf '%s\n%s\n' "$LOGHALF" "undated row $ID" >>"$DAY"
lreq() { echo '{"request":{"sessionId":"'$ID'","sessionTitle":"T","sessionCreatedMs":0,"format":"txt","locale":"en","exporterName":"","destPath":"'"$1"'"}}'; }
"$INVOKE" interaction_log_export_session "$(lreq "$WORK/log.txt")" >/dev/null
has "$(cat "$WORK/log.txt")" "  $LOGHALF" "the session's log export"
out=$(printf '%s\n' '{"saveDialog":"'"$WORK/month.zip"'"}' '{"cmd":"export_vault_zip","args":{"monthKey":"'"$(date -u +%Y-%m)"'"}}' | "$INVOKE")
has "$out" '"vault_b_entries":3' export_vault_zip
mkdir "$WORK/unzipped" && (cd "$WORK/unzipped" && unzip -q "$WORK/month.zip") || fail "the month ZIP does not unpack"
text=$(pdf_text "$WORK/unzipped/vault_b_interactions_$(date -u +%Y-%m).pdf")
for want in "logged words" 'log \udc00 half' "undated row $ID" "[unreadable]"; do has "$text" "$want" "the month ZIP"; done

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
