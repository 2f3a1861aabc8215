#!/usr/bin/env bash
# Sets up the machine, builds the optimised configuration and runs the
# program's main job.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build/release" -G Ninja -DZARN_TESTS=OFF >/dev/null
cmake --build "$top/build/release" -j "$(nproc)"
