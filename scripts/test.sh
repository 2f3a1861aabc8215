#!/usr/bin/env bash
# Sets up the machine, builds both configurations (optimised, and
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs the whole test suite.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/scripts/setup.sh"
# shellcheck source=steps.sh
. "$top/scripts/steps.sh"
steps_join "$top/build/setup.log" build
jobs=$(nproc)
status=0
for config in release asan; do
  dir="$top/build/$config"
  flags=(-DZARN_WERROR=ON)
  [ "$config" = asan ] && flags+=(-DZARN_SANITIZE=ON -DZARN_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g")
  step "configuring build/$config" cmake -S "$top" -B "$dir" -G Ninja "${flags[@]}"
  cmake --build "$dir" -j "$jobs"
done
for config in release asan; do
  echo "== tests: $config"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$top/build/$config" -j "$jobs" --output-on-failure --timeout 600 || status=1
done
exit $status
