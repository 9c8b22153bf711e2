#!/usr/bin/env bash
# Runtime model pulls, cancels and deletes through zv-invoke, against a
# scripted stand-in runtime on the real address 127.0.0.1:11434 inside a
# private network namespace.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib/private_net.sh
. "$HERE/lib/private_net.sh"
run_in_private_network "python3 '$HERE/model_pull.py' '$BUILD/zv-invoke'"
