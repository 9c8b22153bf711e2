#!/usr/bin/env bash
# End-to-end journeys: the real executable under a virtual display, driven by
# WebKitWebDriver from node's test runner. Usage: e2e/run.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
if [ ! -x "$BUILD/zarn-vantor" ]; then
  echo "[e2e] $BUILD/zarn-vantor is missing; build first" >&2
  exit 1
fi
if [ ! -d "$HERE/node_modules/selenium-webdriver" ]; then
  (cd "$HERE" && npm ci --no-audit --no-fund --loglevel=error)
fi

XVFB_PID=""
cleanup() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  rm -f "${DISPLAY_FILE:-}"
}
trap cleanup EXIT INT TERM

# Xvfb picks a free display number and writes it to the given descriptor.
DISPLAY_FILE=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$DISPLAY_FILE" 2>/dev/null &
XVFB_PID=$!
for _ in $(seq 1 200); do
  [ -s "$DISPLAY_FILE" ] && break
  sleep 0.05
done
if [ ! -s "$DISPLAY_FILE" ]; then
  echo "[e2e] Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$DISPLAY_FILE")"
export ZV_BUILD_DIR="$BUILD"
unset WAYLAND_DISPLAY

cd "$HERE"
rm -rf artifacts && mkdir -p artifacts
node --test --test-concurrency=1 --test-reporter=spec journeys/
