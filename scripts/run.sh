#!/usr/bin/env bash
# Sets up the machine, builds the optimised configuration and plays the
# project's own test title from its GD-ROM image, with a memory card, in a
# window with its sound, the controls printed first:
# - with a display, until the player ends the run (Escape);
# - without one, the same windowed run on an X server of its own (Xvfb) for
#   360 guest frames (six guest seconds) with a script of button presses,
#   leaving two screenshots and a recording of the sound in
#   build/release/title-run/, whose paths it prints after the end-of-run
#   report.
# Arguments are passed on to the run.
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
# The window writes its screenshots and captures into the folder it runs in.
run_dir="$top/build/release/title-run"
mkdir -p "$run_dir"
cd "$run_dir"
run=("$top/build/release/driver/krellmark-test-title" --config "$title/test-title.toml"
  --disc "$title/test-title.gdi" --card "$title/card.bin" --window)

cat <<'EOF'
The test title: a title card, then a rotating triangle, textured quads,
translucent polygons, a modifier volume's shadow and a sprite; a jingle at
boot, and a tone with an echo while B is held.

Controls (the default keys, or a gamepad's buttons; F1 shows and changes them):
  arrow keys  d-pad: moves the triangle
  Z           A: adds to the score and rumbles the vibration pack
  X           B: holds the tone
  Return      Start: saves the score on the memory card
  F10 the frame-rate line, F11 a frame capture, F12 a screenshot,
  Alt+Enter full screen, Escape ends the run.
EOF

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Screenshots and captures go to $run_dir."
  echo
  exec "${run[@]}" "$@"
fi

# No display: the same run on an X server of the script's own, drawn by Mesa's
# software Vulkan driver unless another one is named, its sound into the
# recording and SDL's dummy audio device unless another driver is named.
shots=(screenshot-000.ppm screenshot-001.ppm)
wav=title.wav
rm -f "${shots[@]}" "$wav"
export SDL_VIDEO_DRIVER=${SDL_VIDEO_DRIVER:-x11}
export SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-dummy}
if [ -z "${VK_ICD_FILENAMES:-}${VK_DRIVER_FILES:-}" ]; then
  for icd in /usr/share/vulkan/icd.d/lvp_icd.*.json; do
    [ -e "$icd" ] && export VK_ICD_FILENAMES=$icd && break
  done
fi
echo "No display: 360 frames on an X server of this run's own, with the presses"
echo "A at frame 100, right 130, down 160, Start 220, B held 240-280 and A at 300."
echo
presses=a@100,right@130,down@160,start@220,b@240,b@248,b@256,b@264,b@272,a@300
status=0
bash "$top/tests/support/with_xvfb.sh" "${run[@]}" --max-frames 360 --press "$presses" \
  --screenshot-at 40,250 --wav "$wav" "$@" || status=$?
echo
for f in "${shots[@]}" "$wav"; do
  [ -s "$f" ] || { echo "run.sh: the run left no $run_dir/$f" >&2; status=1; }
done
if [ "$status" -eq 0 ]; then
  echo "Screenshot of the title card the CPU drew: $run_dir/${shots[0]}"
  echo "Screenshot of the scene at frame 250:      $run_dir/${shots[1]}"
  echo "Its sound (44,100 Hz stereo WAV):          $run_dir/$wav"
fi
exit "$status"
