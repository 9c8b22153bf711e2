#!/usr/bin/env bash
# Several headless runners seal into one data directory at the same time, as
# the app and a second process would. The chain must stay one linked chain:
# every seal answered, every line present, the independent recomputation and
# verify_audit_vault both accepting it.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
CHECK="$HERE/check_audit_chain.py"
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# run PROCESSES SEALS_EACH
run() {
  local procs=$1 each=$2
  export XDG_DATA_HOME="$WORK/data-$procs"
  local hot="$XDG_DATA_HOME/com.tamberlinsystems.zarn-vantor/vault/hot"
  for p in $(seq 1 "$procs"); do
    for i in $(seq 1 "$each"); do
      echo '{"cmd":"seal_audit_event","args":{"request":{"eventType":"audit.concurrency.p'"$p"'.n'"$i"'"}}}'
    done >"$WORK/in-$procs-$p"
  done
  # Every runner waits at the start line so that the seals really overlap.
  PIDS=()
  for p in $(seq 1 "$procs"); do
    (while [ ! -e "$WORK/go-$procs" ]; do sleep 0.01; done
     exec "$BUILD/zv-invoke" --timeout-ms 600000 <"$WORK/in-$procs-$p" >"$WORK/out-$procs-$p") &
    PIDS+=($!)
  done
  touch "$WORK/go-$procs"
  for pid in "${PIDS[@]}"; do wait "$pid" || fail "$procs runners: a runner failed"; done
  PIDS=()
  for p in $(seq 1 "$procs"); do
    [ "$(grep -c '"ok"' "$WORK/out-$procs-$p")" = "$each" ] || fail "$procs runners: runner $p lost seals"
  done
  local chain anchor
  chain=$(ls "$hot"/audit-chain-*.jsonl)
  anchor=$(ls "$hot"/audit-anchor-*.bin)
  [ "$(wc -l <"$chain")" = $((procs * each)) ] || fail "$procs runners: expected $((procs * each)) lines"
  # The runners' seals interleave (they did run together) ...
  [ "$(cut -c1-200 "$chain" | grep -o 'audit.concurrency.p[0-9]*' | uniq | wc -l)" -gt "$procs" ] ||
    echo "note: $procs runners did not interleave on this run"
  # ... and still form one chain.
  python3 "$CHECK" "$chain" "$anchor" || fail "$procs runners: independent check rejected the chain"
  [ "$("$BUILD/zv-invoke" verify_audit_vault '{}' | jq -c .ok)" = true ] || fail "$procs runners: verify rejected the chain"
  echo "$procs runners x $each seals: ok"
}

run 2 400
run 4 250
echo "audit concurrency: ok"
