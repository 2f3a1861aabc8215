# Bash functions for tests that type into a program's window from outside
# with xdotool. They wait on what the program writes to out.txt in the
# current folder, never for a set time: its "window: ready for input" line and
# the lines of its input trace (ZARN_INPUT_TRACE). Set before use: child, the
# program's process id. typing_seconds (300 unless set) bounds the waits of
# the whole script together; only a run that hangs meets it, and the script
# then says on its standard output what it waited for and ends the run.

typing_seconds=${typing_seconds:-300}

# How many lines of out.txt the extended pattern $1 matches whole.
lines() {
  local n
  n=$(grep -scxE -- "$1" out.txt)
  echo "${n:-0}"
}

# out.txt holds at least $2 lines that match $1 whole.
has() {
  [ "$(lines "$1")" -ge "$2" ]
}

ended() {
  ! kill -0 "$child" 2>/dev/null
}

# Repeats the command "$@" until it succeeds. False when the program ended
# first, or when the script's time is up (said once).
await() {
  until "$@"; do
    kill -0 "$child" 2>/dev/null || return 1
    if [ "$SECONDS" -ge "$typing_seconds" ]; then
      [ -n "${typing_timed_out:-}" ] && return 1
      typing_timed_out=1
      echo "typed run: still waiting after $SECONDS s for: $*"
      kill "$child" 2>/dev/null
      return 1
    fi
    sleep 0.05
  done
}

# Holds key $1 (xdotool's name) down until a poll of the window has seen it
# down twice in a row, then lets it go until a poll has seen it up. $2 is the
# key's name in the trace (SDL's).
press() {
  local held up
  held=$(lines "input: poll [0-9]+: $2 held")
  up=$(lines "input: poll [0-9]+: $2 up")
  xdotool keydown "$1"
  await has "input: poll [0-9]+: $2 held" $((held + 1))
  xdotool keyup "$1"
  await has "input: poll [0-9]+: $2 up" $((up + 1))
}

# Once the window takes input: wid set to the window named $1 (a pattern of
# its whole title), and the pointer moved into it, where the keys go. False
# when it never took input.
await_window() {
  await has 'window: ready for input' 1 || return 1
  wid=$(xdotool search --onlyvisible --name "^$1\$" | head -n 1)
  [ -n "$wid" ] || {
    echo "typed run: no window named $1"
    return 1
  }
  xdotool mousemove --window "$wid" 40 40
}

# Waits for the program to end by itself; its exit status.
finish() {
  await ended
  wait "$child"
}
