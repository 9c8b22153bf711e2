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

# The interpreter itself, not a launcher in its place on PATH: a launcher
# that is a script of its own takes seconds to start on a busy machine, and
# the app waits a bounded time for its sidecar's greeting.
PY=$(python3 -c 'import sys; print(sys.executable)')

cat >"$T/no-stdin" <<SH
#!/bin/sh
exec "$PY" "\$@" </dev/null
SH
# A background job's input is /dev/null unless given: the app's pipe is
# handed over through descriptor 3.
cat >"$T/behind-shell" <<SH
#!/bin/sh
exec 3<&0
"$PY" "\$@" <&3 3<&- &
wait
SH
chmod +x "$T/no-stdin" "$T/behind-shell"

# Live (not yet reaped) members of process group $1.
group_alive() {
  "$PY" - "$1" <<'PY'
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
  local name=$1 out="$T/$1.jsonl" feed="$T/$1.in"
  # The runner reads its commands as they are written: the warm-up, which
  # starts the sidecar, then, once it has answered, the status, which names
  # the running sidecar. Then the runner idles, its input open and its
  # sidecar up, until it is killed.
  mkfifo "$feed"
  XDG_DATA_HOME="$T/$name" ZARN_SIDECAR_PYTHON="$2" "$BUILD/zv-invoke" --timeout-ms 600000 <"$feed" >"$out" 2>/dev/null &
  INVOKE_PID=$!
  exec 3>"$feed"
  echo '{"cmd":"privacy_filter_warmup_injection_guard","args":{"request":{"requestId":"w1","target":"deberta"}}}' >&3
  wait_for 120 answered "$out" privacy_filter_warmup_injection_guard || fail "$name: the warm-up never answered"
  echo '{"cmd":"privacy_filter_sidecar_status","args":{}}' >&3
  wait_for 120 answered "$out" privacy_filter_sidecar_status || fail "$name: the status never answered"
  local pid
  pid=$("$PY" -c 'import json,sys
for l in open(sys.argv[1]):
    j = json.loads(l)
    if j.get("cmd") == "privacy_filter_sidecar_status" and j["ok"]["running"]:
        print(j["ok"]["pid"])
        break' "$out")
  [ -n "$pid" ] || fail "$name: the sidecar never reported: $(cat "$out")"
  [ -n "$(group_alive "$pid")" ] || fail "$name: no sidecar running before the kill"
  kill -KILL "$INVOKE_PID"
  wait "$INVOKE_PID" 2>/dev/null || true
  INVOKE_PID=
  exec 3>&-
  wait_for 60 group_gone "$pid" || fail "$name: the sidecar outlived its parent"
  echo "$name: the sidecar ended with its parent"
}

run both "$PY"
run parent_death_signal_only "$T/no-stdin"
run end_of_input_only "$T/behind-shell"
echo "sidecar orphan: ok"
