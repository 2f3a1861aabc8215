#!/usr/bin/env bash
# Sets up the machine, builds the optimised configuration and runs the
# program's main job: the project's own test title, headless, from its
# GD-ROM image, for 360 guest frames (six guest seconds) with a script of
# button presses and a memory card, then its end-of-run output. Arguments
# are passed on to the run.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/scripts/setup.sh"
# shellcheck source=steps.sh
. "$top/scripts/steps.sh"
steps_join "$top/build/setup.log" build
# The same build folder as the tests use, left configured as it is: only the
# executables are built here.
step "configuring build/release" cmake -S "$top" -B "$top/build/release" -G Ninja
cmake --build "$top/build/release" -j "$(nproc)" --target krellmark krellmark-test-title
title="$top/build/release/test-title"
"$top/build/release/driver/krellmark-test-title" --config "$title/test-title.toml" \
    --disc "$title/test-title.gdi" --card "$title/card.bin" --max-frames 360 \
    --press a@100,right@130,down@160,start@220,a@300 "$@"
