#!/usr/bin/env bash
# Builds the interface into web/dist. The bundle is built aside and only the files whose bytes differ are
# copied over, so an interface that did not change leaves web/dist untouched and nothing downstream (the
# embedded assets, the executables linking them) is rebuilt.
set -euo pipefail
cd "$(dirname "$0")/../web"
# Installed again when the lock file is newer than the last install (a merge that added a tool).
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
stage=$(mktemp -d "${TMPDIR:-/tmp}/zv-web.XXXXXX")
trap 'rm -rf "$stage"' EXIT
npx --no-install tsc --noEmit
npx --no-install vite build --outDir "$stage" --emptyOutDir --logLevel warn
mkdir -p dist
(cd "$stage" && find . -type f -print0) | while IFS= read -r -d '' f; do
  if ! cmp -s "$stage/$f" "dist/$f"; then
    mkdir -p "dist/$(dirname "$f")"
    cp "$stage/$f" "dist/$f.tmp" && mv -f "dist/$f.tmp" "dist/$f"
  fi
done
# Files the new bundle no longer has.
(cd dist && find . -type f -print0) | while IFS= read -r -d '' f; do
  [ -e "$stage/$f" ] || rm -f "dist/$f"
done
