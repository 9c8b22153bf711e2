#!/usr/bin/env bash
# Retrieval corpora end to end through zv-invoke: genuine documents of every
# supported type, re-indexed against a stand-in runtime on the real address
# 127.0.0.1:11434 inside a private network namespace, then edited, deleted
# and queried; also the runtime down, a model it lacks and hostile ids.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
PY=python3
# The store checks load vec0 into Python's SQLite when that Python allows it.
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3
run="ip link set lo up && exec $PY '$HERE/rag_corpus.py' '$BUILD' '$HERE/../services/rag_engine/fixtures'"
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c "$run"
elif unshare -rn true 2>/dev/null; then
  exec unshare -rn sh -c "$run"
fi
echo "SKIP: no private network namespace available"
exit 77
