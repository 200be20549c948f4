#!/usr/bin/env bash
# Sets up the machine and builds what it runs (target cadro_run: the programs below and what
# they run or load; scripts/test.sh builds the rest in the same folder). Then runs the device
# emulator with one emulated camera (CADRO_DEMO_SCENARIO names another scenario), the privileged
# updater, the agent and the auto-framing daemon under a demo CADRO_ROOT,
# the programs taking their devices from the emulator (CADRO_DEVICE_BUS), and
# shows the agent answering GET "/routes" (its route table), then every device of the
# scenario in its answer to GET "/devices".
# Ctrl-C or SIGTERM stops them (CADRO_DEMO_ONCE=1 stops them right after the answers).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh cadro_run
BUILD_DIR="$(cd "${CADRO_BUILD_DIR:-build}" && pwd)"
UPDATER="$BUILD_DIR/updater/CadroUpdater"
AGENT="$BUILD_DIR/agent/core/CadroAgent"
CLIENT="$BUILD_DIR/tools/api_client/cadro-api-client"
EMULATOR="$BUILD_DIR/tools/device_emulator/cadro-device-emulator"
DAEMON="$BUILD_DIR/framing/appKF4RerAzusDaemon/HvxKeenframe.app/Contents/MacOS/HvxKeenframe"
SCENARIO="${CADRO_DEMO_SCENARIO:-camera.json}"
# A bare file name is one of the emulator's scenario files (camera.json, headset.json, ...).
case "$SCENARIO" in */*) ;; *) SCENARIO="$PWD/tools/device_emulator/scenarios/$SCENARIO" ;; esac

# A fresh demo root: nothing of the suite is written outside it.
export CADRO_ROOT="$BUILD_DIR/demo-root"
rm -rf "$CADRO_ROOT"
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

pids=()
stop_all() {
  trap - INT TERM EXIT
  for (( i=${#pids[@]}-1; i>=0; i-- )); do
    kill -TERM "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  echo "run: stopped; logs under $CADRO_ROOT"
}
trap stop_all INT TERM EXIT

# The emulated devices: every program of the suite takes its devices from here.
export CADRO_DEVICE_BUS="$CADRO_ROOT/device-bus"
"$EMULATOR" --scenario "$SCENARIO" --socket "$CADRO_DEVICE_BUS" --control "$CADRO_ROOT/device-control" \
  --log "$CADRO_ROOT/device-requests.log" > "$CADRO_ROOT/device-emulator.out" & pids+=($!)
for _ in $(seq 100); do [ -S "$CADRO_DEVICE_BUS" ] && break; sleep 0.05; done
[ -S "$CADRO_DEVICE_BUS" ] || { echo "run: the device emulator did not start" >&2; exit 1; }

"$UPDATER" & pids+=($!)
for _ in $(seq 100); do [ -S "$CADRO_ROOT/run/com.harvenix.cadro.updater" ] && break; sleep 0.05; done
"$AGENT" --run & pids+=($!)
SOCKET="$CADRO_ROOT/user/cadro/tessle15"
for _ in $(seq 200); do [ -S "$SOCKET" ] && break; sleep 0.05; done
[ -S "$SOCKET" ] || { echo "run: the agent's socket did not appear" >&2; exit 1; }

# The auto-framing daemon beside the agent: it drives the emulated auto-framing camera and logs
# into its log folder (T/log/hvxkeenframe for root, the user's temporary folder otherwise).
mkdir -p "$CADRO_ROOT/log"
"$DAEMON" > "$CADRO_ROOT/hvxkeenframe.out" 2>&1 & pids+=($!)

echo "run: the device emulator (pid ${pids[0]}), CadroUpdater (pid ${pids[1]}), CadroAgent (pid ${pids[2]}) and HvxKeenframe (pid ${pids[3]}) are up; asking GET /routes"
"$CLIENT" --count 2 --timeout 5 GET /routes

echo "run: asking GET /devices"
# A device is listed once the agent has opened it, and the devices of a scenario come one by one
# (a dock's headset and earbuds after the dock): the list is shown once it has held the same
# devices for two seconds, or after 60 s at the latest.
listed() { "$CLIENT" --compact --count 2 --timeout 5 GET /devices | grep -o '"displayName":"[^"]*"' | sort | tr '\n' ' ' || true; }
previous="" steady=0
for _ in $(seq 120); do
  now="$(listed)"
  if [ -n "$now" ] && [ "$now" = "$previous" ]; then
    steady=$((steady + 1))
    [ "$steady" -ge 4 ] && break
  else
    steady=0
  fi
  previous="$now"
  sleep 0.5
done
"$CLIENT" --count 2 --timeout 5 GET /devices

if [ "${CADRO_DEMO_ONCE:-0}" = 1 ]; then exit 0; fi
echo "run: press Ctrl-C to stop them"
wait "${pids[2]}" || true
