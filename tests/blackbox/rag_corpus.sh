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
# shellcheck source=lib/private_net.sh
. "$HERE/lib/private_net.sh"
run_in_private_network "$PY '$HERE/rag_corpus.py' '$BUILD' '$HERE/../services/rag_engine/fixtures'"
