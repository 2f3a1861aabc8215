#!/usr/bin/env bash
# Runs the whole suite of both configurations N times (default 1) with as
# many busy processes beside it as the machine has cores, and prints each
# run's time and failures: the suite must hold on a loaded machine. Builds
# first with scripts/test.sh's settings; the logs of every run are kept in
# build/stress/.
#
#   bash scripts/stress-tests.sh [N]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-1}
case $runs in
  '' | *[!0-9]*)
    echo "stress-tests.sh: N must be a number of runs, not '$runs'" >&2
    exit 2
    ;;
esac
cores=$(nproc)
logs="$top/build/stress"
mkdir -p "$logs"

for config in release asan; do
  dir="$top/build/$config"
  flags=(-DZARN_WERROR=ON)
  [ "$config" = asan ] && flags+=(-DZARN_SANITIZE=ON -DZARN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g")
  cmake -S "$top" -B "$dir" -G Ninja "${flags[@]}" >"$logs/configure-$config.log" 2>&1 ||
    { echo "stress-tests.sh: configuring build/$config failed; see $logs/configure-$config.log" >&2; exit 1; }
  cmake --build "$dir" -j "$cores" >"$logs/build-$config.log" 2>&1 ||
    { echo "stress-tests.sh: building build/$config failed; see $logs/build-$config.log" >&2; exit 1; }
done

# One busy process per core, for the whole of the runs.
busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop_busy EXIT
for _ in $(seq "$cores"); do
  (while :; do :; done) &
  busy+=($!)
done

failed_runs=0
for run in $(seq "$runs"); do
  for config in release asan; do
    log="$logs/run-$run-$config.log"
    start=$EPOCHREALTIME
    status=0
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir "$top/build/$config" -j "$cores" --output-on-failure --timeout 600 >"$log" 2>&1 || status=$?
    now=${EPOCHREALTIME//[!0-9]/}
    then=${start//[!0-9]/}
    seconds=$(((now - then) / 1000000))
    failures=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' "$log" | tr '\n' ' ')
    if [ "$status" -eq 0 ]; then
      echo "run $run $config: passed in $seconds s"
    else
      failed_runs=$((failed_runs + 1))
      echo "run $run $config: FAILED in $seconds s: ${failures:-see $log}"
    fi
  done
done
echo "stress-tests.sh: $((runs * 2 - failed_runs)) of $((runs * 2)) runs passed; logs in $logs"
[ "$failed_runs" -eq 0 ]
