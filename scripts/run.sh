#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
echo "run: the agent program is not built yet; everything that exists has been built into ${CADRO_BUILD_DIR:-build}."
