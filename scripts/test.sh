#!/usr/bin/env bash
# Builds the project and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer and UndefinedBehaviorSanitizer build in build-san/
#   scripts/test.sh --level-f0   the signing edition (build level 0xF0) in build-f0/: only the
#                                tests that depend on the edition
# KESTRIVON_JOBS limits the build jobs and the tests run at once (default: the build tool's own
# choice, or CMAKE_BUILD_PARALLEL_LEVEL, and one test per core).
set -euo pipefail
cd "$(dirname "$0")/.."

# The comment above, as the usage.
usage() { awk 'NR > 1 && !/^#/ {exit} NR > 1 {sub(/^# ?/, ""); print}' "$0"; }
build=build
flags=()
targets=()
ctest_flags=()
case "$#:${1:-}" in
  0:) ;;
  1:--sanitize)
    build=build-san
    flags+=(-DKESTRIVON_SANITIZE=ON)
    # The checks of scripts and build files run no code of ours: the normal run has them.
    ctest_flags+=(-LE script) ;;
  1:--level-f0)
    build=build-f0
    flags+=(-DKESTRIVON_BUILD_LEVEL=0xF0)
    targets+=(--target signing_e2e_tests)
    ctest_flags+=(-L signing) ;;
  1:-h | 1:--help)
    usage
    exit 0 ;;
  *)
    echo "scripts/test.sh: unknown arguments: $*" >&2
    usage >&2
    exit 2 ;;
esac

"$(pwd)/scripts/deps.sh"
if [ -n "${CI:-}" ]; then
  flags+=(-DKESTRIVON_WERROR=ON)
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}"
# Ninja runs in parallel on its own; a bare --parallel would hide CMAKE_BUILD_PARALLEL_LEVEL.
cmake --build "$build" ${KESTRIVON_JOBS:+--parallel "$KESTRIVON_JOBS"} "${targets[@]}"
# A sanitizer report ends a program with 89, a code no program of ours returns for its own
# reasons (the test helpers pass the same on, tests/support/console_run.h), never with 1, the
# console's success: a child's report cannot pass a test that reads only the exit code. Options
# of the caller's come between the defaults and the code.
sanitizer_exit_code=89
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}:exitcode=$sanitizer_exit_code"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}:halt_on_error=1:exitcode=$sanitizer_exit_code"
ctest --test-dir "$build" --output-on-failure --parallel "${KESTRIVON_JOBS:-$(nproc)}" --timeout 300 "${ctest_flags[@]}"
