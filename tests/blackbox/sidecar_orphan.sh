#!/usr/bin/env bash
# A sidecar ends with the process that started it, even when that process is
# killed outright (kill -9, no safe shutdown). Each of the two ways it learns
# of it is checked alone as well: the parent-death signal (standard input
# taken away by a wrapper) and the end of its standard input (the interpreter
# started by a wrapper that the signal kills, so only the input is left).
set -euo pipefail
BUILD=$(cd "$1" && pwd)
T=$(mktemp -d)
INVOKE_PID=
cleanup() {
  [ -n "$INVOKE_PID" ] && kill -KILL "$INVOKE_PID" 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=lib/wait.sh
. "$(dirname "$0")/lib/wait.sh"

cat >"$T/no-stdin" <<'SH'
#!/bin/sh
exec python3 "$@" </dev/null
SH
# A background job's input is /dev/null unless given: the app's pipe is
# handed over through descriptor 3.
cat >"$T/behind-shell" <<'SH'
#!/bin/sh
exec 3<&0
python3 "$@" <&3 3<&- &
wait
SH
chmod +x "$T/no-stdin" "$T/behind-shell"

# Live (not yet reaped) members of process group $1.
group_alive() {
  python3 - "$1" <<'PY'
import os, sys
group = sys.argv[1]
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        stat = open("/proc/%s/stat" % pid).read()
    except OSError:
        continue
    fields = stat[stat.rindex(")") + 2:].split()
    if fields[2] == group and fields[0] != "Z":
        print(pid)
PY
}

group_gone() { [ -z "$(group_alive "$1")" ]; }

# run NAME INTERPRETER
run() {
  local name=$1 out="$T/$1.jsonl"
  # The warm-up starts the sidecar; the status is asked again and again (the
  # warm-up runs beside it) until it names the running sidecar. Then the
  # runner idles, its sidecar up, until it is killed.
  {
    echo '{"cmd":"privacy_filter_warmup_injection_guard","args":{"request":{"requestId":"w1","target":"deberta"}}}'
    for _ in $(seq 1 240); do
      echo '{"sleep":500}'
      echo '{"cmd":"privacy_filter_sidecar_status","args":{}}'
    done
    echo '{"sleep":600000}'
  } >"$T/$name.in"
  XDG_DATA_HOME="$T/$name" ZARN_SIDECAR_PYTHON="$2" "$BUILD/zv-invoke" --timeout-ms 600000 <"$T/$name.in" >"$out" 2>/dev/null &
  INVOKE_PID=$!
  wait_for 120 grep -q '"running":true' "$out" || fail "$name: the sidecar never reported"
  local pid
  pid=$(python3 -c 'import json,sys
for l in open(sys.argv[1]):
    j = json.loads(l)
    if j.get("cmd") == "privacy_filter_sidecar_status" and j["ok"]["running"]:
        print(j["ok"]["pid"])
        break' "$out")
  [ -n "$(group_alive "$pid")" ] || fail "$name: no sidecar running before the kill"
  kill -KILL "$INVOKE_PID"
  wait "$INVOKE_PID" 2>/dev/null || true
  INVOKE_PID=
  wait_for 30 group_gone "$pid" || fail "$name: the sidecar outlived its parent"
  echo "$name: the sidecar ended with its parent"
}

run both python3
run parent_death_signal_only "$T/no-stdin"
run end_of_input_only "$T/behind-shell"
echo "sidecar orphan: ok"
