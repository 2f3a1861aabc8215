#!/usr/bin/env bash
# Sets up the machine, builds the optimised configuration and plays the
# project's own test title from its GD-ROM image through its launcher, as a
# player starts a port: the framework build of the title, started without
# arguments, opens the launcher with the title's disc; Start Game plays it in
# a window with its sound and a memory card, with the saved settings.
# - With a display, the launcher opens and the player takes it from there.
# - Without one, on an X server of its own (Xvfb): the launcher's screenshot
#   run writes its screens, then a scripted launcher starts the game for 360
#   guest frames (six guest seconds) with a script of button presses,
#   leaving two screenshots and a recording of the sound. Everything goes to
#   build/release/title-run/, whose paths it prints at the end.
# The settings file is build/release/title-run/settings.ini (its disc and
# memory card are filled in when it is first made). Arguments are passed on
# to the run.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/scripts/setup.sh"
# shellcheck source=steps.sh
. "$top/scripts/steps.sh"
steps_join "$top/build/setup.log" build
# The same build folder as the tests use, left configured as it is: only the
# executables are built here.
step "configuring build/release" cmake -S "$top" -B "$top/build/release" -G Ninja
cmake --build "$top/build/release" -j "$(nproc)" --target krellmark krellmark-test-title-kelvara frontend_fonts \
  frontend_pages
title="$top/build/release/test-title"
# The window writes its screenshots and captures into the folder it runs in.
run_dir="$top/build/release/title-run"
mkdir -p "$run_dir"
cd "$run_dir"
# The player's settings for this title, kept between runs.
export KELVARA_SETTINGS="$run_dir/settings.ini"
if [ ! -e "$KELVARA_SETTINGS" ]; then
  printf 'card = %s\ndisc = %s\n' "$title/card.bin" "$title/test-title.gdi" >"$KELVARA_SETTINGS"
fi
program="$top/build/release/driver/krellmark-test-title-kelvara"

cat <<'EOF'
The test title: a title card, then a rotating triangle, textured quads,
translucent polygons, a modifier volume's shadow and a sprite; a jingle at
boot, and a tone with an echo while B is held.

The launcher: Start Game plays it (Load Game picks another image of it),
Settings and Controls change what the next start uses; arrow keys, Return
and Escape, or a gamepad, or the mouse.

In the game (the default keys, or a gamepad's buttons; F1 shows and changes them):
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
  exec "$program" "$@"
fi

# No display: the same on an X server of the script's own, drawn by Mesa's
# software Vulkan driver unless another one is named, its sound into the
# recording and SDL's dummy audio device unless another driver is named.
screens=(launcher settings-general settings-controls settings-graphics settings-sound settings-mods)
shots=(screenshot-000.ppm screenshot-001.ppm)
wav=title.wav
rm -f "${shots[@]}" "$wav" launcher-*.png
export SDL_VIDEO_DRIVER=${SDL_VIDEO_DRIVER:-x11}
export SDL_AUDIO_DRIVER=${SDL_AUDIO_DRIVER:-dummy}
if [ -z "${VK_ICD_FILENAMES:-}${VK_DRIVER_FILES:-}" ]; then
  for icd in /usr/share/vulkan/icd.d/lvp_icd.*.json; do
    [ -e "$icd" ] && export VK_ICD_FILENAMES=$icd && break
  done
fi
echo "No display: the launcher's screens, then Start Game pressed in a scripted"
echo "launcher and 360 frames on an X server of this run's own, with the presses"
echo "A at frame 100, right 130, down 160, Start 220, B held 240-280 and A at 300."
echo
status=0
bash "$top/tests/support/with_xvfb.sh" "$program" --launcher-screenshot "$run_dir/launcher.png" || status=$?
presses=a@100,right@130,down@160,start@220,b@240,b@248,b@256,b@264,b@272,a@300
KELVARA_LAUNCHER_KEYS=enter bash "$top/tests/support/with_xvfb.sh" "$program" --launcher --max-frames 360 \
  --press "$presses" --screenshot-at 40,250 --wav "$wav" "$@" || status=$?
echo
for f in "${screens[@]/#/launcher-}" "${shots[@]}" "$wav"; do
  case $f in launcher-*) f=$f.png ;; esac
  [ -s "$f" ] || { echo "run.sh: the run left no $run_dir/$f" >&2; status=1; }
done
if [ "$status" -eq 0 ]; then
  echo "The launcher's screens:                    $run_dir/launcher-*.png"
  echo "Screenshot of the title card the CPU drew: $run_dir/${shots[0]}"
  echo "Screenshot of the scene at frame 250:      $run_dir/${shots[1]}"
  echo "Its sound (44,100 Hz stereo WAV):          $run_dir/$wav"
fi
exit "$status"
