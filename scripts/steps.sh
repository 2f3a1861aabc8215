# Steps of the set-up and build scripts, sourced by them. Each step prints one
# line, what it does and how long it took; what its commands print goes to one
# log file, and a step that fails points at that file and shows its end.
#
#   steps_open <log file> <prefix>   starts the log (empty) and names the lines
#   steps_join <log file> <prefix>   goes on with a log another script started
#   step <what> <command...>         runs the command as one step
#   step_try <what> <command...>     the same, for a failure the caller handles
#   steps_fail <message>             reports a failure and where the log is
#   step_note <text>                 a line for something that needed no work

steps_open() {
  steps_join "$1" "$2"
  mkdir -p "$(dirname "$steps_log")"
  : >"$steps_log"
}

steps_join() {
  steps_log=$1
  steps_prefix=$2
}

step_note() {
  echo "$steps_prefix: $*"
  echo "== $steps_prefix: $*" >>"$steps_log"
}

# Seconds since start (an $EPOCHREALTIME value), to a tenth. Only the digits
# count: the locale may write the decimal point as a comma.
steps_elapsed() {
  local now=${EPOCHREALTIME//[!0-9]/} then=${1//[!0-9]/}
  local tenths=$(((now - then) / 100000))
  echo "$((tenths / 10)).$((tenths % 10)) s"
}

# step_try <what> <command...>: a step whose failure the caller handles; it
# returns the command's status. The command runs in a subshell, so that an
# exit inside it ends only the step.
step_try() {
  local what=$1
  shift
  local start=$EPOCHREALTIME status=0
  printf '%s: %s ... ' "$steps_prefix" "$what"
  echo "== $steps_prefix: $what" >>"$steps_log"
  # Nothing reads the terminal: a question would wait for ever.
  ("$@") </dev/null >>"$steps_log" 2>&1 || status=$?
  if [ $status -eq 0 ]; then
    steps_elapsed "$start"
  else
    echo "failed after $(steps_elapsed "$start")"
    echo "== $steps_prefix: $what failed (exit $status)" >>"$steps_log"
  fi
  return $status
}

# steps_fail <message>: the end of the log and where it is, on standard error.
steps_fail() {
  {
    echo "$steps_prefix: the log ends:"
    tail -n 25 "$steps_log" | sed 's/^/  /'
    echo "$steps_prefix: error: $*; the full log is $steps_log"
  } >&2
}

step() {
  local status=0
  step_try "$@" || status=$?
  [ $status -eq 0 ] || steps_fail "$1 failed"
  return $status
}
