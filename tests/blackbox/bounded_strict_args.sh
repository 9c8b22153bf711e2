#!/usr/bin/env bash
# Through the headless runner: an over-long command name and a 10 MB value
# come back quoted in part, and arguments holding a lone surrogate are refused
# with why and where, the command never run without them.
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
                                                 "personas_overrides_write", "n" * 200 + "\u2026 (100000 bytes)"], out
assert [o["cmd"] for o in out if "ok" in o] == ["get_shell_status"], out
err = open(os.path.join(work, "err")).read()
assert "skipping a bad line: invalid text at `args.note`: " + lone in err, err
PY
echo "bounded answers and strict arguments: ok"
