#!/usr/bin/env bash
# More re-indexes waiting on the runtime than the run time has workers, on
# the real address 127.0.0.1:11434 inside a private network namespace: the
# shutdown begins at once, stops the held runs together and answers within
# Quit's 10 s, and the runs still queued never start and are sealed as
# stopped.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib/private_net.sh
. "$HERE/lib/private_net.sh"
run_in_private_network "python3 '$HERE/held_reindex_quit.py' '$BUILD/zv-invoke'"
