#!/usr/bin/env bash
# End-to-end journeys: the real executable under a virtual display, driven by
# WebKitWebDriver from node's test runner.
# Usage: e2e/run.sh BUILD_DIR [JOURNEY_FILE...] (all journeys when none is named)
#
# The whole run happens inside a network namespace of its own (loopback only),
# so journeys can start stand-ins at the real addresses the app talks to, such
# as the local runtime on 127.0.0.1:11434 (lib/standin-runtime.mjs), and
# nothing the app sends can leave the machine.
set -euo pipefail
ORIGINAL_ARGS=("$@")
BUILD=$(cd "${1:-build}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
shift || true
if [ $# -gt 0 ]; then
  JOURNEYS=()
  for f in "$@"; do JOURNEYS+=("$(realpath "$f")"); done
else
  JOURNEYS=(journeys/)
fi
if [ ! -x "$BUILD/zarn-vantor" ]; then
  echo "[e2e] $BUILD/zarn-vantor is missing; build first" >&2
  exit 1
fi
if [ ! -d "$HERE/node_modules/selenium-webdriver" ]; then
  (cd "$HERE" && npm ci --no-audit --no-fund --loglevel=error)
fi

if [ "${ZV_E2E_PRIVATE_NET:-}" != 1 ]; then
  export ZV_E2E_PRIVATE_NET=1
  exec unshare -mn -- bash "$0" "${ORIGINAL_ARGS[@]}"
fi
ip link set lo up

# The model hub's host names point at loopback, where a journey may start a
# stand-in hub (lib/standin-hub.mjs) with a certificate from an authority made
# for this run and trusted only inside this mount namespace, so the app keeps
# verifying TLS as it does for users.
HUB_NAMES="huggingface.co cdn-lfs.huggingface.co"
HUB_DIR=$(mktemp -d)
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=zv e2e hub CA" \
  -keyout "$HUB_DIR/ca.key" -out "$HUB_DIR/ca.pem" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=huggingface.co" -keyout "$HUB_DIR/hub.key" -out "$HUB_DIR/hub.csr" >/dev/null 2>&1
printf 'subjectAltName=DNS:huggingface.co,DNS:cdn-lfs.huggingface.co\nbasicConstraints=CA:FALSE\n' > "$HUB_DIR/ext.cnf"
openssl x509 -req -in "$HUB_DIR/hub.csr" -CA "$HUB_DIR/ca.pem" -CAkey "$HUB_DIR/ca.key" -CAcreateserial -days 1 \
  -extfile "$HUB_DIR/ext.cnf" -out "$HUB_DIR/hub.pem" >/dev/null 2>&1
cp /etc/hosts "$HUB_DIR/hosts"
echo "127.0.0.1 $HUB_NAMES" >> "$HUB_DIR/hosts"
mount --bind "$HUB_DIR/hosts" /etc/hosts
cat /etc/ssl/certs/ca-certificates.crt "$HUB_DIR/ca.pem" > "$HUB_DIR/bundle.crt"
mount --bind "$HUB_DIR/bundle.crt" /etc/ssl/certs/ca-certificates.crt
export ZV_E2E_HUB_CERT="$HUB_DIR/hub.pem" ZV_E2E_HUB_KEY="$HUB_DIR/hub.key"

XVFB_PID=""
WM_PID=""
WM_HOME=""
cleanup() {
  if [ -n "$WM_PID" ]; then kill "$WM_PID" 2>/dev/null || true; wait "$WM_PID" 2>/dev/null || true; fi
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  rm -f "${DISPLAY_FILE:-}"
  if [ -n "$WM_HOME" ]; then rm -rf "$WM_HOME"; fi
  if [ -n "${HUB_DIR:-}" ]; then rm -rf "$HUB_DIR"; fi
}
trap cleanup EXIT INT TERM

# The display's socket file lives in a folder private to this run: journeys
# that start the app in a network namespace of their own (updater, providers)
# reach the display only through that file, and other programs on the machine
# clean up /tmp/.X11-unix.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix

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

# Maximise, minimise and full screen are asked of a window manager (EWMH);
# a small one runs on the virtual display, with a home of its own.
WM_HOME=$(mktemp -d)
HOME="$WM_HOME" XDG_CONFIG_HOME="$WM_HOME" XDG_CACHE_HOME="$WM_HOME" openbox --sm-disable >/dev/null 2>&1 &
WM_PID=$!
# A busy machine may take a while to start it: wait up to a minute, unless it ended.
wm_deadline=$((SECONDS + 60))
while [ $SECONDS -lt $wm_deadline ] && kill -0 "$WM_PID" 2>/dev/null; do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  echo "[e2e] the window manager did not start" >&2
  exit 1
fi
export ZV_BUILD_DIR="$BUILD"
unset WAYLAND_DISPLAY

cd "$HERE"
rm -rf artifacts && mkdir -p artifacts
# A journey that times out may leave a driver call pending forever; the file's
# process is ended once its tests are done, and its harness kills what that
# journey started (lib/harness.mjs).
RUN_LOG=$(mktemp)
set +e
node --test --test-force-exit --test-concurrency=1 --test-reporter=tap "${JOURNEYS[@]}" 2>&1 | tee "$RUN_LOG"
rc=${PIPESTATUS[0]}
set -e
if [ "$rc" -ne 0 ]; then
  # The run's output is long: each failed journey's report is printed again
  # at its end, followed by the files that failed, so both stay in view.
  echo
  echo "[e2e] ===== what failed ====="
  awk '/^not ok /{on=1} on{print} on && /^  \.\.\.$/{on=0}' "$RUN_LOG" | tail -n 250
  mapfile -t FAILED < <(awk '/^not ok /{f=1} f && /location:/{sub(/.*location: .\/?/, "/"); sub(/:[0-9]+:[0-9]+.*$/, ""); print; f=0}' "$RUN_LOG" | sort -u)
  if [ ${#FAILED[@]} -gt 0 ]; then
    echo "[e2e] FAILED (exit $rc): ${FAILED[*]}"
  else
    echo "[e2e] FAILED (exit $rc) before any journey reported; the last lines of the run:"
    tail -n 20 "$RUN_LOG"
  fi
fi
rm -f "$RUN_LOG"
exit "$rc"
