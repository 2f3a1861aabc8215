#!/usr/bin/env bash
# Runs a command with an X server of its own: Xvfb picks a free display
# number itself and reports it (-displayfd), so many of these can start at
# once without racing for the same number, as xvfb-run -a can.
set -euo pipefail
fifo_dir=$(mktemp -d "${TMPDIR:-/tmp}/zarn-xvfb-XXXXXX")
trap 'rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo_dir/display" 2>"$fifo_dir/log" &
server=$!
stop() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap 'stop; rm -rf "$fifo_dir"' EXIT
display=""
if ! read -r -t 120 display <"$fifo_dir/display" || [ -z "$display" ]; then
  echo "with_xvfb.sh: Xvfb did not start (is it installed? run scripts/setup.sh)" >&2
  cat "$fifo_dir/log" >&2 || true
  exit 1
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
status=0
"$@" || status=$?
exit $status
