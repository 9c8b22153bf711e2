#!/usr/bin/env bash
# Runtime model pulls, cancels and deletes through zv-invoke, against a
# scripted stand-in runtime on the real address 127.0.0.1:11434 inside a
# private network namespace.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
run="ip link set lo up && exec python3 '$HERE/model_pull.py' '$BUILD/zv-invoke'"
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c "$run"
elif unshare -rn true 2>/dev/null; then
  exec unshare -rn sh -c "$run"
fi
echo "SKIP: no private network namespace available"
exit 77
