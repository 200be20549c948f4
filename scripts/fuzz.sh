#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz/ (or $CADRO_FUZZ_BUILD_DIR) and runs them. Never part of the test pass.
#
#   ./scripts/fuzz.sh build                  build every target (CADRO_WERROR=ON: a compiler
#                                            warning fails the build, as in scripts/build.sh)
#   ./scripts/fuzz.sh list                   name the targets
#   ./scripts/fuzz.sh run NAME [SECONDS]     fuzz one target (default 600 s) from its seed
#                                            corpus in tools/fuzz/corpus/NAME; new inputs go to
#                                            the build folder, findings (crash-*, leak-*,
#                                            timeout-*) and the log to build-fuzz/findings/NAME
#
# One run uses one job (-jobs=1); run at most four at once on a shared machine. No single input
# may make a parser allocate more than 256 MiB (-malloc_limit_mb=256), nor run longer than
# PER_INPUT_SECONDS (-timeout): an input that hangs is a finding (timeout-*), as in the replay
# cases of the test pass, which hold each input to the same limit.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="$(realpath -m "${CADRO_FUZZ_BUILD_DIR:-build-fuzz}")"
SOURCE_DIR="$PWD"
PER_INPUT_SECONDS=10

# The targets are the cadro_add_fuzzer calls of tools/fuzz/CMakeLists.txt, the one list of them.
mapfile -t TARGETS < <(sed -nE 's/^cadro_add_fuzzer\(fuzz_([a-z0-9_]+)[[:space:]].*/\1/p' tools/fuzz/CMakeLists.txt)

# The largest input of each target: a bus line and the features file up to 1 MiB, a USB
# configuration block up to its 16-bit total length, an XPC packet up to its limit, a device's
# reads and answers as many reports as a session of a few requests carries. For the
# two that take 1 MiB the length is not grown slowly from small inputs but tried at once.
max_len() {
  case "$1" in
    bus_lines | feature_file) echo 1048576 ;;
    xpc_dictionary) echo 196609 ;;
    usb_configuration | uvc_descriptors) echo 65535 ;;
    api_message) echo 262144 ;;
    # Device reads and answers: a few reports or packets at a time.
    vortel_device_info | vexo_receiver | headset_receivers | drosk_attributes) echo 4096 ;;
    vortel_packets | vortel_feature_answers | vexo_packets | vexo_feature_answers) echo 16384 ;;
    # One fetched SOC report; a few session chunks; one dock message.
    drosk_transport) echo 1025 ;;
    drosk_session | drosk_dock_messages) echo 65536 ;;
    # Archives and images of a few MiB; manifests, settings and entries of a few hundred KiB.
    zip_archive | tar_archive | mjpeg_frames) echo 4194304 ;;
    # A cascade's weights: OpenCV's own take up to 2.7 MB, the reader's bound is 8 MiB.
    cascade_weights) echo 4194304 ;;
    # A hub image of 256 KiB and a little more; a dock component's image of 128 KiB and more.
    hub_images) echo 524288 ;;
    zubrik_fw_images) echo 262144 ;;
    camera_config_reports | camera_hid_reports) echo 4096 ;;
    # A snapshot: its header and a payload of a few MiB.
    snapshot_header) echo 4194304 ;;
    *) echo 65536 ;;
  esac
}

# Extra sanitizer options of a target. The updater's core pulls in the usage monitor's shared
# library, which carries its own copy of the foundation: the two copies of its globals are no
# fault of the parser under test.
asan_extra() {
  case "$1" in
    crash_events) echo ":detect_odr_violation=0" ;;
  esac
}

len_control() {
  case "$1" in
    bus_lines | feature_file) echo "-len_control=0" ;;
  esac
}

build() {
  ./scripts/setup.sh
  local flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
  cmake -S . -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCADRO_BUILD_TESTS=OFF -DCADRO_BUILD_BENCHMARKS=OFF -DCADRO_BUILD_FUZZERS=ON \
    -DCADRO_WERROR="${CADRO_WERROR:-OFF}" >/dev/null
  cmake --build "$BUILD_DIR" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target fuzzers
}

run() {
  local name="$1" seconds="${2:-600}"
  local program="$BUILD_DIR/tools/fuzz/fuzz_$name"
  [ -x "$program" ] || { echo "fuzz: $program is not built (./scripts/fuzz.sh build)" >&2; exit 2; }
  local corpus="$BUILD_DIR/corpus/$name" findings="$BUILD_DIR/findings/$name"
  mkdir -p "$corpus" "$findings"
  # The seeds are read, never written: new inputs go to the first folder. With -jobs the
  # fuzzer runs as a child whose output goes to fuzz-0.log in the working folder.
  (cd "$findings" && rm -f fuzz-0.log && \
    ASAN_OPTIONS="detect_leaks=1:symbolize=1$(asan_extra "$name")" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$program" "$corpus" "$SOURCE_DIR/tools/fuzz/corpus/$name" \
      -max_total_time="$seconds" -max_len="$(max_len "$name")" -timeout="$PER_INPUT_SECONDS" -rss_limit_mb=2560 -malloc_limit_mb=256 \
      $(len_control "$name") -jobs=1 -workers=1 -print_final_stats=1 -artifact_prefix="$findings/" >run.log 2>&1 || true)
  # The closing figures of the run: executions, speed, coverage and whatever was found.
  grep -hE "^stat::number_of_executed_units|^stat::average_exec_per_sec|^stat::peak_rss_mb|DONE|ERROR|SUMMARY" \
    "$findings/fuzz-0.log" "$findings/run.log" 2>/dev/null | awk '!seen[$0]++' | tail -n 8
  ls "$findings" | grep -E '^(crash|leak|timeout|oom)-' || echo "fuzz: $name: no findings"
}

case "${1:-}" in
  build) build ;;
  list) printf '%s\n' "${TARGETS[@]}" ;;
  run) [ $# -ge 2 ] || { echo "usage: $0 run NAME [SECONDS]" >&2; exit 2; }; run "$2" "${3:-600}" ;;
  *) echo "usage: $0 build | list | run NAME [SECONDS]" >&2; exit 2 ;;
esac
