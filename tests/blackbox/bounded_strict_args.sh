#!/usr/bin/env bash
# Through the headless runner: an over-long command name, a 10 MB value and a
# number of 100,000 digits come back quoted in part, and arguments holding a
# lone surrogate are refused with why and where, the command never run
# without them. A chat of 30,000 messages is read under its command's bound,
# its name before or after its arguments; under another name it is refused.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME="$WORK/data"

# One argument each: the command line takes at most 128 KiB per argument.
NAME=$(printf 'n%.0s' $(seq 100000))
"$BUILD/zv-invoke" "$NAME" '{}' >"$WORK/name.jsonl" || true
"$BUILD/zv-invoke" sessions_load '{"id":"session_0001","scope":"\ud800"}' >"$WORK/lone.jsonl" || true

python3 - >"$WORK/in.jsonl" <<'PY'
import json
big = "x" * (10 << 20)
for cmd, args in [("get_legal_asset_url", {"doc": big}), ("vault_read_meta_for_date", {"date": big}),
                  ("export_vault_zip", {"monthKey": big}), ("personas_overrides_write", {"raw": "[" + big})]:
    print(json.dumps({"cmd": cmd, "args": args}))
print(json.dumps({"cmd": "n" * 100_000}))
print('{"cmd":"audit_vault_read_tail","args":{"limit":' + "9" * 100_000 + '}}')
def chat(session):
    return {"request": {"prepare": {"sessionId": session, "activeLayers": ["global"],
                                    "messages": [{"role": "user", "content": "m%d" % i} for i in range(30_000)]}}}
print(json.dumps({"cmd": "privacy_filter_scrub", "args": chat("session_000000000001")}))
print(json.dumps({"args": chat("session_000000000002"), "cmd": "privacy_filter_scrub"}))
print(json.dumps({"args": chat("session_000000000003"), "cmd": "sessions_load"}))
print('{"cmd":"open_url_in_browser","args":{"url":"https://example.org/","note":"\\ud800"}}')
print('{"cmd":"get_shell_status"}')
PY
"$BUILD/zv-invoke" <"$WORK/in.jsonl" >"$WORK/out.jsonl" 2>"$WORK/err" || true

python3 - "$WORK" <<'PY'
import json, os, sys
work = sys.argv[1]
lone = "a lone surrogate (\\ud800-\\udfff) is not Unicode text"
name = [json.loads(l) for l in open(os.path.join(work, "name.jsonl"))]
assert name == [{"cmd": "n" * 200 + "\u2026 (100000 bytes)", "err": "Command " + "n" * 200 + "\u2026 (100000 bytes) not found"}], name
refused = [json.loads(l) for l in open(os.path.join(work, "lone.jsonl"))]
assert refused == [{"cmd": "sessions_load",
                    "err": "invalid args `scope` for command `sessions_load`: invalid text at `scope`: " + lone}], refused
lines = open(os.path.join(work, "out.jsonl")).read().splitlines()
for line in lines:
    assert len(line) < 4096, "an answer of %d bytes: %s" % (len(line), line[:300])
out = [json.loads(l) for l in lines]
assert [o["cmd"] for o in out if "err" in o] == ["get_legal_asset_url", "vault_read_meta_for_date", "export_vault_zip",
                                                 "personas_overrides_write", "n" * 200 + "\u2026 (100000 bytes)",
                                                 "sessions_load"], out
# The scrubs answer from a worker, in their own time.
assert sorted(o["cmd"] for o in out if "ok" in o) == ["get_shell_status", "privacy_filter_scrub", "privacy_filter_scrub"], out
assert [o["ok"]["messageCount"] for o in out if o["cmd"] == "privacy_filter_scrub"] == [30_000, 30_000], out
other = next(o["err"] for o in out if o["cmd"] == "sessions_load")
assert other == ("invalid args `request` for command `sessions_load`: more than 65536 values "
                 "(reading stopped at `args.request.prepare.messages[21842].content`)"), other
err = open(os.path.join(work, "err")).read()
assert "skipping a bad line: invalid text at `args.note`: " + lone in err, err
# A line that does not read names no command: the reader's words, the number quoted in part.
assert ("skipping a bad line: invalid JSON at `args.limit`: number overflow parsing '" + "9" * 200
        + "\u2026 (100000 bytes)'\n") in err, err[-600:]
assert max(len(l) for l in err.splitlines()) < 4096, "a line of %d bytes on standard error" % max(len(l) for l in err.splitlines())
PY
echo "bounded answers and strict arguments: ok"
