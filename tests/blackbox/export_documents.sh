#!/usr/bin/env bash
# Rendered exports through the headless runner, checked with the system's PDF
# and ZIP tools: session TXT and PDF (text beyond the standard fonts in
# embedded installed faces; a font planted below the working directory is
# never read; scripts, emoji and CFF-only characters drawn, a character no
# face has counted), and the vault's day and month exports.
# Usage: $0 BUILD_DIR
set -u
BUILD=$(cd "$1" && pwd)
INVOKE="$BUILD/zv-invoke"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME="$WORK/data"
DATA_HOT="$XDG_DATA_HOME/com.tamberlinsystems.zarn-vantor/vault/hot"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# json_field JSON KEY: one top-level value of the runner's reply.
field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1]); print(json.dumps(v.get(sys.argv[2])))' "$1" "$2"; }
pdf_ok() { qpdf --check "$1" >/dev/null 2>&1 || fail "$1 does not pass qpdf --check"; }
has_text() { pdftotext -enc UTF-8 "$1" - 2>/dev/null | grep -qF -- "$2" || fail "$1 lacks the text: $2"; }

ID=chat_20250101_0001
cd "$WORK"
"$INVOKE" sessions_append '{"id":"'$ID'","line":"{\"role\":\"user\",\"content\":\"Ωmega and café\",\"createdAt\":\"2024-05-06T07:08:09+07:00\"}"}' >/dev/null
req() { echo '{"request":{"id":"'$ID'","scope":"active","format":"'$1'","locale":"en","exporterName":"Dana","sessionTitle":"Plans","sessionCreatedMs":1714979289000,"destPath":"'"$2"'"}}'; }

out=$("$INVOKE" sessions_export_txt "$(req txt "$WORK/s.txt")")
[ "$(field "$out" ok)" == '{"format": "txt", "bytesWritten": '"$(stat -c %s "$WORK/s.txt")"', "messageCount": 1, "unreadableLineCount": 0, "placeholderCount": 0}' ] ||
  fail "sessions_export_txt answered $out"
grep -qF "[2024-05-06 07:08:09]  user" "$WORK/s.txt" || fail "TXT lacks the message header"

out=$("$INVOKE" sessions_export_pdf "$(req pdf "$WORK/s.pdf")")
[ "$(field "$out" err)" == null ] || fail "sessions_export_pdf answered $out"
pdf_ok "$WORK/s.pdf"
has_text "$WORK/s.pdf" "Ωmega and café"
grep -aq "/FontFile2" "$WORK/s.pdf" || fail "the Greek letter was not drawn in an embedded face"
[ "$(pdfinfo "$WORK/s.pdf" | awk '/^Page size/ {print $3, $5, $7}')" == "595.276 841.89 (A4)" ] || fail "page is not A4"
out=$("$INVOKE" sessions_export_pdf "$(req PDF "$WORK/s2.pdf")")
[ "$(field "$out" err)" == '"invalid_format"' ] || fail "PDF in capitals answered $out"

# A font under the Windows folder name below the working directory is not
# looked at: the installed faces draw the text.
mkdir -p "$WORK/cwd/C:\\Windows\\Fonts"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$WORK/cwd/C:\\Windows\\Fonts/tahoma.ttf" 2>/dev/null ||
  echo "not a font" >"$WORK/cwd/C:\\Windows\\Fonts/tahoma.ttf"
(cd "$WORK/cwd" && "$INVOKE" sessions_export_pdf "$(req pdf "$WORK/ttf.pdf")" >/dev/null)
pdf_ok "$WORK/ttf.pdf"
has_text "$WORK/ttf.pdf" "Ωmega and café"
grep -aq "tahoma" "$WORK/ttf.pdf" && fail "the planted file was used"
grep -aq "/BaseFont /Helvetica-Bold" "$WORK/ttf.pdf" || fail "the headings left the standard fonts"

# Scripts beyond the fixed face list, emoji with a skin tone and a flag, and
# Extension B (CFF outlines only) are drawn and read back; a character no
# installed face has is drawn as a placeholder and counted.
WORDS='བཀྲ་ཤིས ᠮᠣᠩᠭᠣᠯ 👍🏽 🇩🇪 𠮟る'
ID=chat_20250101_0002
line=$(python3 -c 'import json,sys; print(json.dumps({"id": sys.argv[1], "line": json.dumps({"role": "user", "content": sys.argv[2] + " \U0010FFFD"})}))' "$ID" "$WORDS")
"$INVOKE" sessions_append "$line" >/dev/null
out=$("$INVOKE" sessions_export_pdf "$(req pdf "$WORK/scripts.pdf")")
[ "$(field "$out" ok | python3 -c 'import json,sys; print(json.load(sys.stdin)["placeholderCount"])')" == 1 ] ||
  fail "the character no face has was not counted: $out"
pdf_ok "$WORK/scripts.pdf"
# Readers space marks drawn above or below a letter apart from it.
pdftotext -enc UTF-8 "$WORK/scripts.pdf" - | tr -d ' \n' | grep -qF -- "${WORDS// /}" ||
  fail "scripts.pdf lacks the text: $WORDS"
pdffonts "$WORK/scripts.pdf" | grep -q "CID Type 0C" || fail "Extension B was not drawn in an embedded CFF face"

# Today's chain and this month through the save dialog of the runner.
for ev in audit.test.one audit.test.two; do
  "$INVOKE" seal_audit_event '{"request":{"eventType":"'$ev'"}}' >/dev/null || fail "seal $ev"
done
"$INVOKE" interaction_log_append '{"jsonLine":"{\"timestampMs\":'"$(date +%s)"'000,\"direction\":\"user_to_local\",\"content\":\"month row\"}"}' >/dev/null ||
  fail "interaction_log_append"
MONTH=$(date -u +%Y-%m)
# One runner per export: each answers its own save dialog.
save_as() { printf '%s\n' '{"saveDialog":'"$1"'}' '{"cmd":"'"$2"'","args":'"$3"'}' | "$INVOKE"; }
out=$(save_as '"'"$WORK/today.pdf"'"' export_audit_vault_pdf '{}')
out+=$'\n'$(save_as '"'"$WORK/month.zip"'"' export_vault_zip '{"monthKey":"'"$MONTH"'"}')
out+=$'\n'$(save_as null export_vault_zip '{"monthKey":"'"$MONTH"'"}')
echo "$out" | grep -q '"cmd":"export_audit_vault_pdf","ok":{"bytes_written":[0-9]*,"entry_count":2,"chain_ok":true' ||
  fail "export_audit_vault_pdf answered: $out"
echo "$out" | grep -q '"cmd":"export_vault_zip","err":"cancelled"' || fail "a dismissed dialog did not cancel: $out"
pdf_ok "$WORK/today.pdf"
has_text "$WORK/today.pdf" "audit.test.two"
has_text "$WORK/today.pdf" "$(sha256sum <"$DATA_HOT/audit-chain-$(date -u +%F).jsonl" | cut -c1-64)"
unzip -tq "$WORK/month.zip" >/dev/null || fail "unzip -t refuses the month archive"
[ "$(zipinfo -1 "$WORK/month.zip" | tr '\n' ' ')" == "vault_a_audit_$MONTH.pdf vault_b_interactions_$MONTH.pdf manifest.sha256.txt " ] ||
  fail "archive entries: $(zipinfo -1 "$WORK/month.zip")"
zipinfo "$WORK/month.zip" | grep -E '^-' | grep -vq ' def. 80-Jan-01 00:00 ' && fail "an entry is not deflated or not dated 1980"
sum=$(echo "$out" | python3 -c 'import json,sys
for l in sys.stdin:
  v=json.loads(l)
  if v.get("cmd")=="export_vault_zip" and "ok" in v: print(v["ok"]["manifest_sha256"])')
[ "$sum" == "$(sha256sum <"$WORK/month.zip" | cut -c1-64)" ] || fail "manifest_sha256 is not the archive's digest"
mkdir "$WORK/unzipped" && (cd "$WORK/unzipped" && unzip -q "$WORK/month.zip" && sha256sum --strict -c manifest.sha256.txt >/dev/null) ||
  fail "the manifest does not verify with sha256sum -c"
pdf_ok "$WORK/unzipped/vault_a_audit_$MONTH.pdf"
pdf_ok "$WORK/unzipped/vault_b_interactions_$MONTH.pdf"
has_text "$WORK/unzipped/vault_b_interactions_$MONTH.pdf" "month row"

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
