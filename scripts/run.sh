#!/usr/bin/env bash
# Sets up the machine, builds the optimised configuration and runs the
# program's main job: the bundled test title, headless, from its disc image,
# for 300 guest frames (five guest seconds), with its end-of-run output.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build/release" -G Ninja -DZARN_TESTS=OFF >/dev/null
cmake --build "$top/build/release" -j "$(nproc)"
title="$top/build/release/test-title/title"
"$top/build/release/driver/krellmark-test-title" --config "$title/drivertest.toml" \
    --disc "$title/drivertest.gdi" --max-frames 300 "$@"
