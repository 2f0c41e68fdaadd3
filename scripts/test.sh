#!/usr/bin/env bash
# Builds the project and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer and UndefinedBehaviorSanitizer build in build-san/
#   scripts/test.sh --level-f0   the signing edition (build level 0xF0) in build-f0/: only the
#                                tests that depend on the edition
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/deps.sh"

build=build
flags=()
targets=()
ctest_flags=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-san
  flags+=(-DKESTRIVON_SANITIZE=ON)
elif [ "${1:-}" = "--level-f0" ]; then
  build=build-f0
  flags+=(-DKESTRIVON_BUILD_LEVEL=0xF0)
  targets+=(--target signing_e2e_tests)
  ctest_flags+=(-L signing)
fi
if [ -n "${CI:-}" ]; then
  flags+=(-DKESTRIVON_WERROR=ON)
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}"
cmake --build "$build" --parallel "${targets[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300 "${ctest_flags[@]}"
