#!/usr/bin/env bash
# The shipped sidecar's name finding over a table of sentences in several of
# the active languages (see tests/tools/sidecar_names_test.py).
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
python3 "$HERE/../tools/sidecar_names_test.py" "$BUILD/sidecar"
