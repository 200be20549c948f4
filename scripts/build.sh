#!/usr/bin/env bash
# Configures and builds the suite into ./build (or $CADRO_BUILD_DIR): the targets named, or the
# whole tree without any. Every caller configures the same way, so what one has built another
# reuses. CMAKE_BUILD_PARALLEL_LEVEL bounds the compile jobs (default: one a core); CADRO_WERROR=ON
# makes a compiler warning fail the build, as CI has it.
#   ./scripts/build.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${CADRO_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${CADRO_BUILD_TYPE:-RelWithDebInfo}" \
  -DCADRO_WERROR="${CADRO_WERROR:-OFF}" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$BUILD_DIR" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
