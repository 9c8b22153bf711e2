#!/usr/bin/env bash
# The committed host table must still be what the reference URL parser says:
# regenerates it with node and compares the rows.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
if ! command -v node >/dev/null; then
  echo "node not installed; host table not re-checked"
  exit 0
fi
dir="$src/tests/base"
fresh="$(mktemp)"
trap 'rm -f "$fresh"' EXIT
node "$src/tests/tools/whatwg_hosts.mjs" "$dir/whatwg_hosts.urls.json" > "$fresh"
if ! diff <(jq -c '.rows[]' "$dir/whatwg_hosts.expected.json") <(jq -c '.rows[]' "$fresh"); then
  echo "host table differs from the reference parser; regenerate it with tests/tools/whatwg_hosts.mjs"
  exit 1
fi
echo "host table agrees with $(jq -r .generator "$fresh")"
