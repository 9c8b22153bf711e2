#!/usr/bin/env bash
# A local runtime that answers one byte a second, on the real address
# 127.0.0.1:11434 inside a private network namespace: the safe shutdown still
# answers in time, with its unload stage timed out, and a runner following
# the runtime ends soon after its input does.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib/private_net.sh
. "$HERE/lib/private_net.sh"
run_in_private_network "python3 '$HERE/dripping_runtime.py' '$BUILD/zv-invoke'"
