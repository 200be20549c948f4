#!/usr/bin/env bash
# Runs test programs whole, every test of a program in one process, as ctest does not (it runs one
# test a process): the X11 and device-bus programs, whose tests share a process's X connections
# and bus connections. Names are patterns of the programs' file names (default: those two kinds).
#   ./scripts/test-whole.sh [PATTERN...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="$(realpath "${CADRO_BUILD_DIR:-build}")"
patterns=("$@")
[ ${#patterns[@]} -gt 0 ] || patterns=('*_bus_tests' '*x11*_tests' 'cadro_platform_input_tests')
args=()
for p in "${patterns[@]}"; do args+=(-o -name "$p"); done
mapfile -t programs < <(find "$BUILD_DIR" -type f -executable \( -false "${args[@]}" \) | sort)
[ ${#programs[@]} -gt 0 ] || { echo "test-whole: no program matches" >&2; exit 1; }
logs="$BUILD_DIR/test-whole"
rm -rf "$logs" && mkdir -p "$logs"
run_one() {
  local program="$1" logs="$2" name
  name="$(basename "$program")"
  if timeout 1800 "$program" > "$logs/$name.log" 2>&1; then
    echo "test-whole: $name passed"
  else
    echo "test-whole: $name FAILED (log: $logs/$name.log)"
    tail -n 40 "$logs/$name.log"
    return 1
  fi
}
export -f run_one
status=0
printf '%s\n' "${programs[@]}" | xargs -P 4 -I{} bash -c 'run_one "$@"' _ {} "$logs" || status=1
exit $status
