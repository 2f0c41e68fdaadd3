#!/usr/bin/env bash
# Builds the project and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer and UndefinedBehaviorSanitizer build in build-san/
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/deps.sh"

build=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-san
  flags+=(-DKESTRIVON_SANITIZE=ON)
fi
if [ -n "${CI:-}" ]; then
  flags+=(-DKESTRIVON_WERROR=ON)
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}"
cmake --build "$build" --parallel
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300
