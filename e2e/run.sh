#!/usr/bin/env bash
# End-to-end journeys: the real executable under a virtual display, driven by WebKitWebDriver.
set -euo pipefail
BUILD=${1:-build}
if [ ! -x "$BUILD/zarn-vantor" ]; then
  echo "[e2e] no app binary yet; skipping"
  exit 0
fi
