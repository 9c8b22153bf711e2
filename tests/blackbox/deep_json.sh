#!/usr/bin/env bash
# Arguments nested 10k, 100k and 1M levels deep, sent to a synchronous and an
# asynchronous command through the headless runner (as the window's bridge
# passes them), are refused with the argument error naming the key; the runner
# keeps going, and malformed runner lines are reported as bad lines.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME="$WORK/data"
python3 - >"$WORK/in.jsonl" <<'PY'
for levels in (10_000, 100_000, 1_000_000):
    deep = "[" * levels + "]" * levels
    print('{"cmd":"seal_audit_event","args":{"request":%s}}' % deep)
    print('{"cmd":"privacy_filter_scrub","args":{"request":%s}}' % deep)
print('{"cmd":5}')
print('{"sleep":"x"}')
print('{"saveDialog":7}')
print('{"cmd":"seal_audit_event","args":{"request":{"eventType":"audit.test.after"}}}')
PY
"$BUILD/zv-invoke" <"$WORK/in.jsonl" >"$WORK/out.jsonl" 2>"$WORK/err" || true
python3 - "$WORK/out.jsonl" "$WORK/err" <<'PY'
import json, sys
out = [json.loads(l) for l in open(sys.argv[1])]
err = open(sys.argv[2]).read()
refusals = [o for o in out if "err" in o]
want = {cmd: "invalid args `request` for command `%s`: JSON nested deeper than 512 levels" % cmd
        for cmd in ("seal_audit_event", "privacy_filter_scrub")}
assert len(refusals) == 6, out
for r in refusals:
    assert r["err"] == want[r["cmd"]], r
assert [o["cmd"] for o in out if "ok" in o] == ["seal_audit_event"], out
assert err.count("skipping a bad line") == 3, err
PY
echo "deep JSON: ok"
