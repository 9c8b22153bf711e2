#!/usr/bin/env bash
# Kills the headless runner in the middle of appends of non-ASCII text to a
# transcript and the interaction log: every line answered "ok" reads back
# (non_ascii_crash.py). Usage: $0 BUILD_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
cd "$HERE"
exec python3 "$HERE/non_ascii_crash.py" "$BUILD/zv-invoke"
