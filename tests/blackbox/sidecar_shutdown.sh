#!/usr/bin/env bash
# The safe shutdown with the shipped sidecar running: a sidecar that honours the
# cooperative request ends "clean" after stage 2; one that ignores it is killed
# in stage 3 and the outcome is "forced". Runs in a private network namespace
# so no local runtime answers the unload stage. No member of the sidecar's
# process group may outlive the command.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# shellcheck source=lib/wait.sh
. "$(dirname "$0")/lib/wait.sh"
# The interpreter itself, not a launcher in its place on PATH: a launcher
# that is a script of its own takes seconds to start on a busy machine, and
# the app waits a bounded time for its sidecar's greeting.
PY=$(python3 -c 'import sys; print(sys.executable)')

# The runner reads its commands as they are written: the status and the
# shutdown once the warm-up, which starts the sidecar, has answered.
run() {  # $1 = fault mode ("" for none), $2 = output file, $3 = data home
  mkfifo "$TMP/$3.in"
  XDG_DATA_HOME="$TMP/$3" ZARN_SIDECAR_FAULT="$1" ZARN_SIDECAR_PYTHON="$PY" \
    unshare -rn sh -c 'ip link set lo up && "$0"' "$BUILD/zv-invoke" <"$TMP/$3.in" >"$2" 2>/dev/null &
  local pid=$!
  exec 3>"$TMP/$3.in"
  echo '{"cmd":"privacy_filter_warmup_injection_guard","args":{"request":{"requestId":"w1","target":"deberta"}}}' >&3
  wait_for 120 answered "$2" privacy_filter_warmup_injection_guard || { echo "FAIL: $3: the warm-up never answered" >&2; exit 1; }
  printf '%s\n' '{"cmd":"privacy_filter_sidecar_status","args":{}}' '{"cmd":"app_shutdown_safely","args":{}}' >&3
  exec 3>&-
  wait "$pid"
}

run "" "$TMP/clean.jsonl" a
run "ignore_shutdown" "$TMP/forced.jsonl" b

/usr/bin/python3 - "$TMP/clean.jsonl" "$TMP/forced.jsonl" <<'PY'
import json, sys
def load(p):
    return [json.loads(l) for l in open(p)]
def stages(lines):
    return [(l["payload"]["stage"], l["payload"]["status"]) for l in lines if l.get("event") == "zarn://shutdown-stage"]
def reply(lines, cmd):
    return next(l for l in lines if l.get("cmd") == cmd)

clean, forced = load(sys.argv[1]), load(sys.argv[2])
for lines in (clean, forced):
    assert reply(lines, "privacy_filter_warmup_injection_guard")["ok"]["status"] == "ready", lines
    assert reply(lines, "privacy_filter_sidecar_status")["ok"]["running"] is True, lines

assert reply(clean, "app_shutdown_safely")["ok"] == "clean", clean
assert stages(clean) == [
    ("0-ollama-unload", "starting"), ("0-ollama-unload", "skipped"),
    ("1-cooperative", "starting"), ("1-cooperative", "ok"),
    ("2-await-clean", "starting"), ("2-await-clean", "ok"),
], stages(clean)

assert reply(forced, "app_shutdown_safely")["ok"] == "forced", forced
assert stages(forced) == [
    ("0-ollama-unload", "starting"), ("0-ollama-unload", "skipped"),
    ("1-cooperative", "starting"), ("1-cooperative", "ok"),
    ("2-await-clean", "starting"), ("2-await-clean", "timeout"),
    ("3-forced-kill", "starting"), ("3-forced-kill", "ok"),
], stages(forced)
PY
# The sidecar leads its own process group; nothing of either group may be left.
for out in "$TMP/clean.jsonl" "$TMP/forced.jsonl"; do
  pid=$(/usr/bin/python3 -c 'import json,sys
for l in open(sys.argv[1]):
    j = json.loads(l)
    if j.get("cmd") == "privacy_filter_sidecar_status": print(j["ok"]["pid"])' "$out")
  if kill -0 -- "-$pid" 2>/dev/null; then
    echo "sidecar process group $pid is still alive" >&2
    exit 1
  fi
done
echo "sidecar shutdown: clean and forced outcomes as expected, no sidecar left"
