#!/usr/bin/env bash
# Sets up the machine and builds what it runs (target cadro_run: the programs below and what
# they run or load, and what scripts/make-installer.sh takes into the installer image;
# scripts/test.sh builds the rest in the same folder). Then runs the device
# emulator with one emulated camera (CADRO_DEMO_SCENARIO names another scenario), the privileged
# updater, the agent and the auto-framing daemon under a demo CADRO_ROOT (build/demo-root, or
# CADRO_DEMO_ROOT), the programs taking their devices from the emulator (CADRO_DEVICE_BUS), and
# shows the agent answering GET "/routes" (its route table), then, once the agent lists every
# device the scenario declares, its answer to GET "/devices".
# Ctrl-C or SIGTERM stops whatever runs (the set-up, the build, the programs) and ends the
# script wherever it is (CADRO_DEMO_ONCE=1 stops the programs right after the answers, and ends
# with 1 when a device the scenario declares never came). One demo runs in a root at a time: a
# second start is refused and names the running one; the programs a killed run left behind are
# stopped before a new start. A program that ends by itself ends the demo with status 1, named
# with its status or signal, the others stopped.
# CADRO_DEMO_PREBUILT=1 skips the set-up and the build (the test pass has built everything).
# A relative CADRO_DEMO_SCENARIO path or CADRO_DEMO_ROOT counts from the folder run.sh is started in.
# It takes no arguments: --help prints what it takes and ends, anything else is refused (status 2),
# both before anything is set up or built.
set -euo pipefail
usage() {
  local scenarios
  scenarios="$(cd "$(dirname "$0")/../tools/device_emulator/scenarios" 2>/dev/null && ls -- *.json | tr '\n' ' ')"
  cat <<USAGE
usage: $0 [--help]
Sets up the machine, builds the demo (target cadro_run) and runs the agent with emulated devices
until Ctrl-C. It takes no arguments; these variables steer it:
  CADRO_DEMO_SCENARIO=FILE   the devices: a scenario of the demo (camera.json by default) or
                             the path of a scenario file of your own
  CADRO_DEMO_ROOT=DIR        the demo root (build/demo-root): an empty folder or one a demo made
  CADRO_DEMO_ONCE=1          stop after the device list (status 1 when a device never came)
  CADRO_DEMO_PREBUILT=1      no set-up and no build
  CADRO_BUILD_DIR=DIR        the build folder (build)
  CMAKE_BUILD_PARALLEL_LEVEL=N  the build's compile jobs (one a core)
The demo's scenarios: ${scenarios% }
For instance: CADRO_DEMO_SCENARIO=headset.json $0
USAGE
}
if [ $# -gt 0 ]; then
  case "$1" in
    -h|--help) [ $# = 1 ] && { usage; exit 0; } ;;
  esac
  echo "run: run.sh takes no arguments (given: $*)" >&2
  usage >&2
  exit 2
fi
CALLER_DIR="$PWD"
from_caller() { case "$1" in /*) echo "$1" ;; *) echo "$CALLER_DIR/$1" ;; esac; }
cd "$(dirname "$0")/.."
SOURCE_DIR="$PWD"
mkdir -p "${CADRO_BUILD_DIR:-build}"
BUILD_DIR="$(cd "${CADRO_BUILD_DIR:-build}" && pwd -P)"
SCENARIOS="$SOURCE_DIR/tools/device_emulator/scenarios"
SCENARIO="${CADRO_DEMO_SCENARIO:-camera.json}"
# A bare file name is one of the demo's scenario files (camera.json, headset.json, ...).
case "$SCENARIO" in */*) SCENARIO="$(from_caller "$SCENARIO")" ;; *) SCENARIO="$SCENARIOS/$SCENARIO" ;; esac
if [ ! -f "$SCENARIO" ]; then
  echo "run: no scenario file $SCENARIO" >&2
  echo "run: the demo's scenarios: $(cd "$SCENARIOS" && ls -- *.json | tr '\n' ' ')" >&2
  exit 1
fi

if [ -n "${CADRO_DEMO_ROOT:-}" ]; then
  export CADRO_ROOT="$(from_caller "$CADRO_DEMO_ROOT")"
else
  export CADRO_ROOT="$BUILD_DIR/demo-root"
fi
# The folders this start makes for the root, the deepest first, so that a root it refuses leaves
# none of them.
made_folders=()
folder="$CADRO_ROOT"
while [ ! -e "$folder" ] && [ ! -L "$folder" ]; do
  made_folders+=("$folder")
  folder="$(dirname -- "$folder")"
done
mkdir -p "$CADRO_ROOT"
CADRO_ROOT="$(cd "$CADRO_ROOT" && pwd -P)"
# A socket's name holds 107 characters at most: the longest the demo needs is the updater's
# service, without which the agent ends at its start.
UPDATER_SERVICE="run/com.harvenix.cadro.updater"
LONGEST_ROOT=$((107 - 1 - ${#UPDATER_SERVICE}))
if [ "${#CADRO_ROOT}" -gt "$LONGEST_ROOT" ]; then
  echo "run: the demo root $CADRO_ROOT has ${#CADRO_ROOT} characters, more than the $LONGEST_ROOT with which the updater's socket $UPDATER_SERVICE in it fits a socket's name; give CADRO_DEMO_ROOT a shorter path" >&2
  for folder in "${made_folders[@]}"; do rmdir -- "$folder" 2>/dev/null || break; done
  exit 1
fi
LOCK="$CADRO_ROOT/run.lock"
PROGRAMS="$CADRO_ROOT/run.programs"
# What this script writes into its lock, and what it takes for one of its own.
lock_line() { echo "run.sh pid $$, scenario $(basename "$SCENARIO"), started $(date '+%Y-%m-%d %H:%M:%S')"; }
LOCK_FORMAT='^run\.sh pid [0-9]+, scenario .+, started [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$'
# Each start clears the root: only a folder that is empty (an empty run.lock alone loses
# nothing) or that a demo made (a run.lock this script wrote) is taken, so that a
# CADRO_DEMO_ROOT naming a folder of the user's own loses nothing, whatever files it holds.
# run.lock is read once, so that one state of it is judged: a demo starting beside this one
# writes it meanwhile.
root_is_a_demos() {
  local entries text
  entries="$(ls -A "$CADRO_ROOT")"
  [ -n "$entries" ] || return 0
  { [ -f "$LOCK" ] && [ ! -L "$LOCK" ]; } || return 1
  text="$(head -c 4096 "$LOCK" 2>/dev/null | tr '\0' ' '; echo .)"
  text="${text%.}"
  if [ -z "$text" ]; then [ "$entries" = run.lock ]; return; fi
  grep -Eq "$LOCK_FORMAT" <<<"${text%%$'\n'*}"
}
# Whether another process holds the root's lock: a demo that has just taken it, and is writing
# its line into run.lock (it empties the line of the demo before it first).
lock_held() {
  { [ -f "$LOCK" ] && [ ! -L "$LOCK" ]; } && ! flock -n -s "$LOCK" true 2>/dev/null
}
refuse_root() {
  echo "run: $CADRO_ROOT holds files and no demo made it; give CADRO_DEMO_ROOT an empty or a new folder" >&2
  exit 1
}
judged=1
if ! root_is_a_demos; then
  # Named below, as a demo that runs; should it end meanwhile, the root is judged again.
  lock_held || refuse_root
  judged=0
fi

# One demo a root: the lock lies in the root and is held on descriptor 9 as long as this script
# or the build it started runs. No program started here inherits it (9>&-), so that the lock
# goes with the script even when it is killed, and the next start finds what it left in
# run.programs; nor does the set-up, whose packages may start daemons that would keep it.
# The lock's holder is told by the process that took it, as the kernel's table of locks records
# it (the pid of this script's flock, which outlives it there), written into run.lock's second
# line beside the line that names the demo: so a second start tells the holder's line from the
# one a demo before it left, which the holder replaces only after it has taken the lock.
lock_taker() {
  local id major minor inode
  id="$(stat -L -c '%Hd %Ld %i' "$LOCK" 2>/dev/null)" || return 0
  read -r major minor inode <<<"$id"
  awk -v id="$(printf '%02x:%02x:%s' "$major" "$minor" "$inode")" \
    '$2 == "FLOCK" && $4 == "WRITE" && $6 == id { print $5; exit }' /proc/locks 2>/dev/null || true
}
exec 9>>"$LOCK"
flock -n 9 &
taker=$!
if ! wait "$taker"; then
  # A demo that has just taken the lock writes its line after it: it is waited for, at most 5 s.
  holder=""
  for _ in $(seq 100); do
    text="$(head -n 2 "$LOCK" 2>/dev/null || true)"
    holder="${text%%$'\n'*}"
    if grep -Eq "$LOCK_FORMAT" <<<"$holder"; then
      held_by="$(lock_taker)"
      [ -z "$held_by" ] || [ "${text#*$'\n'}" = "lock $held_by" ] && break
    fi
    holder=""
    sleep 0.05
  done
  if [ -n "$holder" ]; then
    echo "run: another demo runs under $CADRO_ROOT: $holder" >&2
  else
    echo "run: another demo runs under $CADRO_ROOT (its lock $LOCK names none)" >&2
  fi
  pid="$(sed -nE 's/^run\.sh pid ([0-9]+),.*/\1/p' <<<"$holder")"
  if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
    echo "run: that run.sh has ended, but the build it started still runs" >&2
  fi
  echo "run: stop it first (Ctrl-C where it runs, or kill -TERM its run.sh), or give this one another CADRO_DEMO_ROOT" >&2
  exit 1
fi
[ "$judged" = 1 ] || root_is_a_demos || refuse_root
{ lock_line; echo "lock $taker"; } > "$LOCK"

pids=()
names=()
client_pid=""
step_pid=""

# The processes below one: every descendant, from one walk of /proc (children first listed, so
# that a tree can be signalled at once before any of its processes goes and leaves its own to
# init).
descendants() {
  local stat rest fields
  local -A below=()
  for stat in /proc/[0-9]*/stat; do
    { read -r rest < "$stat"; } 2>/dev/null || continue
    rest="${rest##*) }"
    read -ra fields <<<"$rest"
    [ -n "${fields[1]:-}" ] && below[${fields[1]}]+="${stat//[!0-9]/} "
  done
  children_of "$1"
}
# (descendants' own: the children, each followed by its own, from its table `below`.)
children_of() {
  local child
  for child in ${below[$1]:-}; do
    echo "$child"
    children_of "$child"
  done
}
running() {
  local state
  state="$(sed -E 's/.*\) ([A-Za-z]).*/\1/' "/proc/$1/stat" 2>/dev/null)" || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}
# Ends a step of the set-up or the build with everything it started (a build's compilers run in
# process groups of their own, and root's processes of a package set-up are ended by their
# sudo): SIGTERM to the whole tree, again to what it forks meanwhile, SIGKILL after 20 s.
stop_step() {
  local step="$1" pid left
  local -A signalled=()
  for _ in $(seq 200); do
    left=0
    for pid in "$step" $(descendants "$step"); do
      running "$pid" || continue
      left=1
      if [ -z "${signalled[$pid]:-}" ]; then
        signalled[$pid]=1
        kill -TERM "$pid" 2>/dev/null || true
      fi
    done
    for pid in "${!signalled[@]}"; do running "$pid" && left=1; done
    [ "$left" = 0 ] && break
    sleep 0.1
  done
  for pid in "${!signalled[@]}"; do if running "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi; done
  wait "$step" 2>/dev/null || true
}

stop_all() {
  trap - INT TERM HUP EXIT
  if [ -n "$step_pid" ]; then stop_step "$step_pid"; fi
  if [ -n "$client_pid" ]; then kill -TERM "$client_pid" 2>/dev/null || true; fi
  for (( i=${#pids[@]}-1; i>=0; i-- )); do
    kill -TERM "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  rm -f "$PROGRAMS"
  # A closed terminal (SIGHUP) takes the line, not the status.
  echo "run: stopped; logs under $CADRO_ROOT" 2>/dev/null || true
}
# A signal ends the script as well as whatever it started, wherever it comes: also during the
# set-up and the build, which run in the background and are waited for, so that the trap runs
# at once rather than once they end.
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
trap 'stop_all; exit 129' HUP
trap stop_all EXIT

# step NAME lock|no-lock COMMAND...: one step of the set-up or the build, holding the demo's
# lock or not; the script ends with its status when it fails.
step() {
  local name="$1" lock="$2" status=0
  shift 2
  if [ "$lock" = lock ]; then "$@" & else "$@" 9>&- & fi
  step_pid=$!
  wait "$step_pid" || status=$?
  step_pid=""
  if [ "$status" != 0 ]; then
    echo "run: the $name failed (status $status)" >&2
    exit "$status"
  fi
}
if [ "${CADRO_DEMO_PREBUILT:-0}" != 1 ]; then
  step set-up no-lock ./scripts/setup.sh
  step build lock ./scripts/build.sh cadro_run
fi
UPDATER="$BUILD_DIR/updater/CadroUpdater"
AGENT="$BUILD_DIR/agent/core/CadroAgent"
CLIENT="$BUILD_DIR/tools/api_client/cadro-api-client"
EMULATOR="$BUILD_DIR/tools/device_emulator/cadro-device-emulator"
DAEMON="$BUILD_DIR/framing/appKF4RerAzusDaemon/HvxKeenframe.app/Contents/MacOS/HvxKeenframe"

# A run that was killed left its programs running on the root's sockets: stop them (only
# processes that still run the program recorded for their pid, under this root: the tests start
# the same programs under roots of their own, and a pid may have been given again) before the
# root is cleared.
stop_leftovers() {
  [ -f "$PROGRAMS" ] || return 0
  local pid path running left=() named=()
  while read -r pid path; do
    running="$(readlink "/proc/$pid/exe" 2>/dev/null || true)"
    if [ -n "$pid" ] && [ "${running% (deleted)}" = "$path" ] &&
      tr '\0' '\n' 2>/dev/null < "/proc/$pid/environ" | grep -qxF "CADRO_ROOT=$CADRO_ROOT"; then
      left+=("$pid")
      named+=("$(basename "$path") (pid $pid)")
    fi
  done < "$PROGRAMS"
  [ ${#left[@]} -gt 0 ] || return 0
  local list
  list="$(printf '%s, ' "${named[@]}")"
  echo "run: the demo before this one under $CADRO_ROOT ended without stopping its programs; stopping ${list%, }"
  kill -TERM "${left[@]}" 2>/dev/null || true
  # They are no children of this script: wait until none is left, at most 10 s.
  for _ in $(seq 100); do
    running=0
    for pid in "${left[@]}"; do if kill -0 "$pid" 2>/dev/null; then running=1; fi; done
    [ "$running" = 0 ] && return 0
    sleep 0.1
  done
  kill -KILL "${left[@]}" 2>/dev/null || true
}
stop_leftovers
# A fresh demo root: nothing of the suite is written outside it.
find "$CADRO_ROOT" -mindepth 1 -maxdepth 1 ! -name run.lock -exec rm -rf {} +
mkdir -p "$CADRO_ROOT/local/cadro"
# The program table stands in for code signatures: each identifier names the
# executable a peer must run. The API client plays the user interface.
cat > "$CADRO_ROOT/local/cadro/programs.json" <<JSON
{"programs": {
  "com.harvenix.cadro.updater": {"path": "$UPDATER"},
  "com.harvenix.cadro.agent": {"path": "$AGENT"},
  "com.harvenix.cadro.helper.Renderer": {"path": "$CLIENT"}
}}
JSON
chmod 600 "$CADRO_ROOT/local/cadro/programs.json"
# The feature flags of the scenarios whose devices the agent serves only with them: the Vexo
# presenters exist with "presenters_support_enabled" alone.
case "$(basename "$SCENARIO")" in
  vexo.json) echo "presenters_support_enabled = true" > "$CADRO_ROOT/local/cadro-features.cfg" ;;
esac


# start OUTPUT PROGRAM ARGUMENTS...: in the background with its output into the file OUTPUT (-:
# where the script's goes), recorded for stop_all and for the next start. The output files are
# named here rather than redirected around the call, so that a signal's trap still writes where
# the script does.
start() {
  local output="$1"
  shift
  if [ "$output" = - ]; then
    "$@" 9>&- &
  else
    "$@" 9>&- > "$output" 2>&1 &
  fi
  pids+=($!)
  names+=("$(basename "$1")")
  echo "$! $1" >> "$PROGRAMS"
}
# A program that ends while the demo runs was not asked to (stop_all asks them, and is then
# the only one to wait for them): say which, with its status or signal, and end the demo with
# status 1, the others stopped by the EXIT trap.
program_ended() {
  local at="$1" status="$2" how
  if [ "$status" -gt 128 ] && how="$(kill -l "$((status - 128))" 2>/dev/null)"; then
    how="by signal SIG$how (status $status)"
  else
    how="with status $status"
  fi
  echo "run: ${names[$at]} (pid ${pids[$at]}) ended $how while the demo ran; stopping the others" >&2
  exit 1
}
# Whether every program still runs; one that has ended is told (program_ended).
check_programs() {
  local at status
  for at in "${!pids[@]}"; do
    running "${pids[$at]}" && continue
    status=0
    wait "${pids[$at]}" 2>/dev/null || status=$?
    program_ended "$at" "$status"
  done
}
# client [--into FILE] ARGUMENTS...: the client and the pauses run in the background and are
# waited for, so that a signal is handled at once rather than once they end.
client() {
  local status=0
  if [ "$1" = --into ]; then
    local into="$2"
    shift 2
    "$CLIENT" "$@" 9>&- > "$into" 2>&1 &
  else
    "$CLIENT" "$@" 9>&- &
  fi
  client_pid=$!
  wait "$client_pid" || status=$?
  client_pid=""
  return "$status"
}
pause() {
  sleep "$1" 9>&- &
  wait $! || true
}

# The emulated devices: every program of the suite takes its devices from here.
export CADRO_DEVICE_BUS="$CADRO_ROOT/device-bus"
start "$CADRO_ROOT/device-emulator.out" "$EMULATOR" --scenario "$SCENARIO" --socket "$CADRO_DEVICE_BUS" \
  --control "$CADRO_ROOT/device-control" --log "$CADRO_ROOT/device-requests.log"
# It ends at once, with its reason, when it refuses the scenario.
for _ in $(seq 600); do
  [ -S "$CADRO_DEVICE_BUS" ] && break
  running "${pids[0]}" || break
  pause 0.05
done
if [ ! -S "$CADRO_DEVICE_BUS" ]; then
  echo "run: the device emulator did not start:" >&2
  sed 's/^/  /' "$CADRO_ROOT/device-emulator.out" >&2 || true
  exit 1
fi

start - "$UPDATER"
for _ in $(seq 100); do [ -S "$CADRO_ROOT/run/com.harvenix.cadro.updater" ] && break; pause 0.05; done
start - "$AGENT" --run
SOCKET="$CADRO_ROOT/user/cadro/tessle15"
for _ in $(seq 200); do [ -S "$SOCKET" ] && break; pause 0.05; done
[ -S "$SOCKET" ] || { echo "run: the agent's socket did not appear" >&2; exit 1; }

# The auto-framing daemon beside the agent: it drives the emulated auto-framing camera and logs
# into its log folder (T/log/hvxkeenframe for root, the user's temporary folder otherwise).
mkdir -p "$CADRO_ROOT/log"
start "$CADRO_ROOT/hvxkeenframe.out" "$DAEMON"

echo "run: the device emulator (pid ${pids[0]}), CadroUpdater (pid ${pids[1]}), CadroAgent (pid ${pids[2]}) and HvxKeenframe (pid ${pids[3]}) are up; asking GET /routes"
client --count 2 --timeout 5 GET /routes || { status=$?; check_programs; exit "$status"; }

echo "run: asking GET /devices"
# A device is listed once the agent has opened it, and the devices of a scenario come one by one
# (a dock's headset and earbuds after the dock, a Bluetooth headset after its family's delayed
# start): the list is shown once it holds every serial number the scenario declares present
# (scripts/demo-devices.py) and has held the same devices for two seconds, or after 60 s at
# the latest, naming what is missing.
answer="$CADRO_ROOT/devices-answer.json"
deadline=$((SECONDS + 60))
previous="" steady=0 listed="" missing=""
while :; do
  client --into "$answer" --compact --count 2 --timeout 5 GET /devices || true
  check_programs
  { read -r listed || true; read -r missing || true; } < <(python3 "$SOURCE_DIR/scripts/demo-devices.py" "$SCENARIO" "$answer")
  if [ -z "$missing" ] && [ -n "$listed" ] && [ "$listed" = "$previous" ]; then
    steady=$((steady + 1))
    [ "$steady" -ge 4 ] && break
  else
    steady=0
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    [ -z "$missing" ] || echo "run: after 60 s the agent lists no device with the serial number $missing" >&2
    break
  fi
  previous="$listed"
  pause 0.5
done
rm -f "$answer"
client --count 2 --timeout 5 GET /devices || { status=$?; check_programs; exit "$status"; }
check_programs

# Run once, the demo has failed when a device it declares never came.
if [ "${CADRO_DEMO_ONCE:-0}" = 1 ]; then
  [ -z "$missing" ] || exit 1
  exit 0
fi
echo "run: press Ctrl-C to stop them"
# Until a signal (its trap stops them) or the end of any of the programs, which is told.
ended_pid=""
status=0
wait -n -p ended_pid "${pids[@]}" || status=$?
for at in "${!pids[@]}"; do [ "${pids[$at]}" != "$ended_pid" ] || program_ended "$at" "$status"; done
check_programs
