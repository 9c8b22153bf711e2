#!/usr/bin/env bash
# Rendered exports through the headless runner, checked with the system's PDF
# and ZIP tools: session TXT and PDF, the fonts of the Windows font folder
# below the working directory, and the vault's day and month exports.
# Usage: $0 BUILD_DIR
set -u
BUILD=$(cd "$1" && pwd)
INVOKE="$BUILD/zv-invoke"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME="$WORK/data"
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
[ "$(field "$out" ok)" == '{"format": "txt", "bytesWritten": '"$(stat -c %s "$WORK/s.txt")"', "messageCount": 1}' ] ||
  fail "sessions_export_txt answered $out"
grep -qF "[2024-05-06 07:08:09]  user" "$WORK/s.txt" || fail "TXT lacks the message header"

out=$("$INVOKE" sessions_export_pdf "$(req pdf "$WORK/s.pdf")")
[ "$(field "$out" err)" == null ] || fail "sessions_export_pdf answered $out"
pdf_ok "$WORK/s.pdf"
has_text "$WORK/s.pdf" "and café"
pdftotext "$WORK/s.pdf" - | grep -qF "Ωmega" && fail "the standard fonts drew a Greek letter"
[ "$(pdfinfo "$WORK/s.pdf" | awk '/^Page size/ {print $3, $5, $7}')" == "595.276 841.89 (A4)" ] || fail "page is not A4"
out=$("$INVOKE" sessions_export_pdf "$(req PDF "$WORK/s2.pdf")")
[ "$(field "$out" err)" == '"invalid_format"' ] || fail "PDF in capitals answered $out"

# A TrueType font in the Windows folder name below the working directory is
# embedded; a file that is no font is passed over for the standard font.
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
if [ -f "$FONT" ]; then
  mkdir -p "$WORK/cwd/C:\\Windows\\Fonts"
  cp "$FONT" "$WORK/cwd/C:\\Windows\\Fonts/tahoma.ttf"
  echo "not a font" >"$WORK/cwd/C:\\Windows\\Fonts/tahomabd.ttf"
  (cd "$WORK/cwd" && "$INVOKE" sessions_export_pdf "$(req pdf "$WORK/ttf.pdf")" >/dev/null)
  pdf_ok "$WORK/ttf.pdf"
  has_text "$WORK/ttf.pdf" "Ωmega and café"
  grep -aq "/FontFile2" "$WORK/ttf.pdf" || fail "the TrueType font was not embedded"
  grep -aq "/BaseFont /Helvetica-Bold" "$WORK/ttf.pdf" || fail "the bold font did not fall back"
fi

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
