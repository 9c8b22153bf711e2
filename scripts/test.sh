#!/usr/bin/env bash
# Runs the named test suites (unit, web, e2e; all three when none is named) one after the other, whatever
# the earlier ones returned, prints one result line per suite and fails when any suite failed.
#   scripts/test.sh BUILD_DIR JOBS [unit|web|e2e ...]
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
JOBS=${2:-$(nproc)}
shift 2 || shift $#
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(unit web e2e)

run_suite() {
  case "$1" in
    unit) (cd "$BUILD" && ctest --output-on-failure -j "$JOBS") ;;
    web) (cd web && npm test --silent) ;;
    e2e) bash e2e/run.sh "$BUILD" ;;
    *) echo "[test] unknown suite: $1" >&2; return 2 ;;
  esac
}

label() {
  case "$1" in
    unit) echo "C++ (CTest)" ;;
    web) echo "interface (Vitest)" ;;
    e2e) echo "end-to-end journeys" ;;
    *) echo "$1" ;;
  esac
}

results=()
failed=0
for s in "${suites[@]}"; do
  start=$SECONDS
  run_suite "$s"
  rc=$?
  took=$((SECONDS - start))
  if [ $rc -eq 0 ]; then
    results+=("[test] $(label "$s"): passed (${took}s)")
  else
    results+=("[test] $(label "$s"): FAILED, exit $rc (${took}s)")
    failed=1
  fi
done

echo
printf '%s\n' "${results[@]}"
exit $failed
