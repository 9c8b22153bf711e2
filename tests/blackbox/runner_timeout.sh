#!/usr/bin/env bash
# The runner's wait for its commands' answers (--timeout-ms) is a whole number
# of milliseconds from 0 to a day. Any other value ends the runner before it
# runs anything or touches the data folder, saying why on its standard error,
# with status 2; a good one runs as before.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME="$WORK/data"
fail() { echo "FAIL: $*" >&2; exit 1; }

# refused WORDS ARGS...: the runner refuses ARGS, its message holding WORDS.
refused() {
  local words=$1 rc=0
  shift
  "$BUILD/zv-invoke" "$@" </dev/null >"$WORK/out" 2>"$WORK/err" || rc=$?
  local said
  said=$(head -c 400 "$WORK/err")
  [ "$rc" -eq 2 ] || fail "$*: status $rc, not 2 ($said)"
  grep -qF -- "$words" "$WORK/err" || fail "$*: '$said' does not say '$words'"
  ! grep -qi 'terminate\|exception' "$WORK/err" || fail "$*: ended by an exception ($said)"
  [ ! -s "$WORK/out" ] || fail "$*: ran something: $(head -c 400 "$WORK/out")"
  [ ! -e "$XDG_DATA_HOME" ] || fail "$*: touched the data folder"
}

TAKES='--timeout-ms takes a whole number of milliseconds from 0 to 86400000, not '
# Not a number, empty, negative, past a day, past what a long holds, and
# numbers in company: spaces, a sign, a unit, an exponent, hexadecimal.
for value in abc '' -1 86400001 9223372036854775808 99999999999999999999999 ' 5' '5 ' +5 5ms 1e3 0x10; do
  refused "$TAKES\"$value\"" --timeout-ms "$value" load_reze_zadado_state '{}'
  refused "$TAKES\"$value\"" "--timeout-ms=$value" load_reze_zadado_state '{}'
done
# A control character is shown escaped, on the message's one line.
refused "$TAKES\"1\\n[shell] x\"" --timeout-ms $'1\n[shell] x'
[ "$(wc -l <"$WORK/err")" -eq 1 ] || fail "a value with a line feed split the message"
refused '--timeout-ms needs a number of milliseconds after it' --timeout-ms

# Good values run: a command answered, and a day's wait over no command.
for value in 1000 86400000; do
  out=$("$BUILD/zv-invoke" --timeout-ms "$value" load_reze_zadado_state '{}') || fail "--timeout-ms $value: status $?"
  [ "$(jq -r 'has("ok")' <<<"$out")" = true ] || fail "--timeout-ms $value: $out"
done
"$BUILD/zv-invoke" --timeout-ms=0 </dev/null || fail "--timeout-ms=0 over no command: status $?"
echo "runner timeout: ok"
