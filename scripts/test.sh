#!/usr/bin/env bash
# Runs the named test suites (unit, web, e2e; all three when none is named) one after the other, whatever
# the earlier ones returned, prints one result line per suite and fails when any suite failed.
# A failed suite's own failure report is printed again after the result lines, so it is the last thing
# on the screen (or in a log that keeps only its end) however long the later suites' output was.
#   scripts/test.sh BUILD_DIR JOBS [unit|web|e2e ...]
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
JOBS=${2:-$(nproc)}
shift 2 || shift $#
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(unit web e2e)
LOGS=$(mktemp -d)
trap 'rm -rf "$LOGS"' EXIT

run_suite() {
  case "$1" in
    unit) (cd "$BUILD" && ctest --output-on-failure -j "$JOBS") ;;
    web) (cd web && { [ package-lock.json -ot node_modules/.package-lock.json ] || npm ci --no-audit --no-fund --loglevel=error; } && npm test --silent) ;;
    e2e) bash e2e/run.sh "$BUILD" ;;
    *) echo "[test] unknown suite: $1" >&2; return 2 ;;
  esac
}

label() {
  case "$1" in
    unit) echo "C++ (CTest)" ;;
    web) echo "interface (ESLint, Vitest)" ;;
    e2e) echo "end-to-end journeys" ;;
    *) echo "$1" ;;
  esac
}

# The part of a suite's output that names what failed and why (colour codes stripped).
failure_report() {
  local log=$1
  sed -e 's/\x1b\[[0-9;]*m//g' "$log" > "$log.plain"
  case "$2" in
    unit) sed -n '/tests passed, .* tests failed/,$p' "$log.plain"
          # Each failed GoogleTest case from its RUN line to its FAILED line; black-box scripts by their name.
          awk '/^\[ RUN      \]/{buf=""; on=1} on{buf=buf $0 "\n"} /^\[       OK \]/{on=0}
               /^\[  FAILED  \] .*\([0-9]+ ms\)$/{printf "%s", buf; on=0}' "$log.plain" | head -200
          grep -E '\*\*\*(Failed|Timeout|Exception)' "$log.plain" ;;
    web) awk '/Failed Tests? [0-9]+|FAIL |^\/.*\.tsx?$/{on=1} on' "$log.plain" | head -250 ;;
    e2e) grep -n -B3 -A30 -E '^not ok|^# Subtest|error:|Error:' "$log.plain" | grep -v '^[0-9]*[-:]ok ' | tail -250 ;;
  esac
  echo "[test] last lines of the $(label "$2") output:"
  tail -n 12 "$log.plain"
}

results=()
failed=()
for s in "${suites[@]}"; do
  start=$SECONDS
  run_suite "$s" 2>&1 | tee "$LOGS/$s.log"
  rc=${PIPESTATUS[0]}
  took=$((SECONDS - start))
  if [ "$rc" -eq 0 ]; then
    results+=("[test] $(label "$s"): passed (${took}s)")
  else
    results+=("[test] $(label "$s"): FAILED, exit $rc (${took}s)")
    failed+=("$s")
  fi
done

echo
for s in "${failed[@]}"; do
  echo "[test] ===== what failed in the $(label "$s") suite ====="
  failure_report "$LOGS/$s.log" "$s"
  echo
done
printf '%s\n' "${results[@]}"
[ ${#failed[@]} -eq 0 ]
