#!/usr/bin/env bash
# The safe shutdown as the interface sees it, with no runtime reachable (a
# private network namespace) and no sidecar: the unload stage is skipped, the
# outcome is clean, both are sealed, the close receipt names the anchor, and
# a second call answers clean with no event; the runner's later seals are
# refused, so the receipt still names the chain's last seal.
set -euo pipefail
# shellcheck source=lib/data_dir.sh
. "$(dirname "$0")/lib/data_dir.sh"

# shellcheck source=lib/wait.sh
. "$(dirname "$0")/lib/wait.sh"

# The runner reads its commands as they are written: the second call and the
# seal once the first call has answered, however long its stages took.
mkfifo "$TMP/in"
unshare -rn "$BUILD/zv-invoke" <"$TMP/in" >"$TMP/out.jsonl" &
INVOKE_PID=$!
exec 3>"$TMP/in"
echo '{"cmd":"app_shutdown_safely","args":{}}' >&3
wait_for 120 answered "$TMP/out.jsonl" app_shutdown_safely || { echo "FAIL: the shutdown never answered" >&2; exit 1; }
printf '%s\n' '{"cmd":"app_shutdown_safely","args":{}}' \
  '{"cmd":"seal_audit_event","args":{"request":{"eventType":"audit.session.locked"}}}' >&3
exec 3>&-
wait "$INVOKE_PID" || status=$?
# The refused seal is the one command that did not answer ok.
[ "${status:-0}" -eq 1 ]

/usr/bin/python3 - "$TMP/out.jsonl" "$D" <<'PY'
import glob, hashlib, json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
expected = [
    {"event": "zarn://shutdown-stage", "payload": {"stage": "0-ollama-unload", "status": "starting"}},
    {"event": "zarn://shutdown-stage", "payload": {"stage": "0-ollama-unload", "status": "skipped"}},
    {"cmd": "app_shutdown_safely", "ok": "clean"},
    {"cmd": "app_shutdown_safely", "ok": "clean"},
    {"cmd": "seal_audit_event",
     "err": "Not sealed: the app is shutting down, and its shutdown's seals are the day's last."},
]
# The second call and the seal after it may answer in either order.
assert lines[:3] == expected[:3] and sorted(map(json.dumps, lines[3:])) == sorted(map(json.dumps, expected[3:])), lines
assert list(lines[0]["payload"]) == ["stage", "status"]
d = sys.argv[2]
chain = [json.loads(l) for l in open(glob.glob(d + "/vault/hot/audit-chain-*.jsonl")[0]).read().splitlines()]
h = lambda s: hashlib.sha256(s.encode()).hexdigest()
assert [(e["eventType"], e["riskTier"], e["approved"]) for e in chain] == [
    ("audit.lifecycle.local_model_skipped", "low", True), ("audit.lifecycle.shutdown_clean", "low", True)], chain
assert chain[0]["payloadHash"] == h('{"attempted_count":0,"failed_count":0,"per_model":[],"unloaded_count":0}')
assert chain[1]["payloadHash"] == h("audit.lifecycle.shutdown_clean")
receipt = open(glob.glob(d + "/vault/hot/*receipt*")[0]).read()
anchor, ms = receipt.split("|")
assert anchor == chain[-1]["sealHash"] and ms.isdigit(), receipt
PY
echo "safe shutdown black-box: ok"
