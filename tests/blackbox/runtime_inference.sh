#!/usr/bin/env bash
# The runtime commands and the inference stream through zv-invoke, against a
# fake runtime on the real default address 127.0.0.1:11434 inside a private
# network namespace (so nothing else on the machine is touched or raced).
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
run="ip link set lo up && exec python3 '$HERE/runtime_inference.py' '$BUILD/zv-invoke'"
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c "$run"
elif unshare -rn true 2>/dev/null; then
  exec unshare -rn sh -c "$run"
fi
echo "SKIP: no private network namespace available"
exit 77
