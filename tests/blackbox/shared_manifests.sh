#!/usr/bin/env bash
# Several headless runners of the app add provider keys and provider defaults
# to one data directory and one APPDATA at the same time, as the app and a
# second process would. Every change a runner was told succeeded must be in
# the files afterwards, and no secret may be left without its manifest entry.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# run PROCESSES CHANGES_EACH
run() {
  local procs=$1 each=$2
  export XDG_DATA_HOME="$WORK/data-$procs" APPDATA="$WORK/appdata-$procs"
  for p in $(seq 1 "$procs"); do
    for i in $(seq 1 "$each"); do
      # Providers differ per key: a provider holds at most four keys. A
      # default names a provider of the catalog, so profiles differ per default.
      echo '{"cmd":"provider_key_set","args":{"request":{"profileId":"p1","providerId":"r'"$p"'-'"$i"'","keyName":"k","secret":"s'"$p"'-'"$i"'"}}}'
      echo '{"cmd":"provider_defaults_set_per_provider","args":{"request":{"profileId":"r'"$p"'-'"$i"'","providerId":"openai","modelId":"m'"$p"'-'"$i"'"}}}'
    done >"$WORK/in-$procs-$p"
  done
  # Every runner waits at the start line so that the changes really overlap.
  PIDS=()
  for p in $(seq 1 "$procs"); do
    (while [ ! -e "$WORK/go-$procs" ]; do sleep 0.01; done
     exec "$BUILD/zv-invoke" --timeout-ms 600000 <"$WORK/in-$procs-$p" >"$WORK/out-$procs-$p") &
    PIDS+=($!)
  done
  touch "$WORK/go-$procs"
  for pid in "${PIDS[@]}"; do wait "$pid" || fail "$procs runners: a runner failed"; done
  PIDS=()

  python3 - "$WORK" "$procs" "$each" <<'PY' || fail "$procs runners: acknowledged changes are missing"
import glob, json, os, sys
work, procs, each = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
app = "com.tamberlinsystems.zarn-vantor"
keys_acked, defaults_acked = set(), 0
for p in range(1, procs + 1):
    for line in open(os.path.join(work, "out-%d-%d" % (procs, p))):
        reply = json.loads(line)
        if "ok" not in reply:
            print("runner %d: %s" % (p, line.strip()))
            continue
        if reply["cmd"] == "provider_key_set":
            keys_acked.add(reply["ok"]["providerId"])
        elif reply["cmd"] == "provider_defaults_set_per_provider":
            defaults_acked += 1
want = {"r%d-%d" % (p, i) for p in range(1, procs + 1) for i in range(1, each + 1)}
assert keys_acked == want, "not every key was acknowledged: %s" % sorted(want - keys_acked)
assert defaults_acked == len(want), "%d of %d defaults acknowledged" % (defaults_acked, len(want))

keys = json.load(open(os.path.join(work, "data-%d" % procs, app, "vault", "provider-keys-manifest.json")))
in_keys = {e["providerId"] for e in keys["entries"]}
assert keys_acked <= in_keys, "keys lost: %s" % sorted(keys_acked - in_keys)
secrets = glob.glob(os.path.join(work, "data-%d" % procs, app, "secrets", "*.enc"))
assert len(secrets) == len(keys["entries"]), "%d secrets for %d keys" % (len(secrets), len(keys["entries"]))

defaults = json.load(open(os.path.join(work, "appdata-%d" % procs, app, "vault", "provider-defaults-manifest.json")))
in_defaults = {e["profileId"]: s["modelId"] for e in defaults["entries"] for s in e["perProvider"] if s["providerId"] == "openai"}
assert want <= set(in_defaults), "defaults lost: %s" % sorted(want - set(in_defaults))
assert all(in_defaults[r] == "m" + r[1:] for r in want), in_defaults
PY
  echo "$procs runners x $each keys and defaults: ok"
}

run 2 12
run 4 8
echo "shared manifests: ok"
