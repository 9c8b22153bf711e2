#!/usr/bin/env bash
# The runtime commands and the inference stream through zv-invoke, against a
# fake runtime on the real default address 127.0.0.1:11434 inside a private
# network namespace (so nothing else on the machine is touched or raced).
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib/private_net.sh
. "$HERE/lib/private_net.sh"
run_in_private_network "python3 '$HERE/runtime_inference.py' '$BUILD/zv-invoke'"
