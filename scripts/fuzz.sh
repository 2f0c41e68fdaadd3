#!/usr/bin/env bash
# The libFuzzer targets of fuzz/, built by clang with ASan and UBSan in build-fuzz/.
#   scripts/fuzz.sh --smoke            every target, a fixed number of runs from a fixed seed on
#                                      its seed corpus (fuzz/corpus/TARGET): repeatable, a crash or
#                                      a broken property fails (CI runs this)
#   scripts/fuzz.sh TARGET [SECONDS]   one target (e.g. pd_file_check) for SECONDS (default 600),
#                                      its corpus growing in build-fuzz/corpus/TARGET; findings in
#                                      build-fuzz/findings/TARGET/
#   scripts/fuzz.sh --list             the targets
# KESTRIVON_FUZZ_RUNS sets the smoke's runs per target (default 500); KESTRIVON_JOBS the build
# jobs and the targets the smoke runs at once (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

targets() {
  for f in "$root"/fuzz/targets/*.cpp; do basename "$f" .cpp; done
}

if [ "${1:-}" = "--list" ]; then
  targets
  exit 0
fi
if [ $# -lt 1 ]; then
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi

# A target name is checked before the long build, so a typo is said at once.
if [ "$1" != "--smoke" ] && ! grep -qxF -- "$1" <<<"$(targets)"; then
  echo "no fuzz target $1; the targets are:" >&2
  targets >&2
  exit 2
fi

"$root/scripts/deps.sh"
flags=()
if [ -n "${CI:-}" ]; then
  flags+=(-DKESTRIVON_WERROR=ON)
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIVON_FUZZ=ON \
  "${flags[@]}" >/dev/null
cmake --build build-fuzz --parallel "${KESTRIVON_JOBS:-$(nproc)}" --target kestrivon_fuzz_targets
bin=$root/build-fuzz/fuzz
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ "$1" = "--smoke" ]; then
  runs=${KESTRIVON_FUZZ_RUNS:-500}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # Corpus paths are absolute: some targets change the working folder.
  smoke_one() {
    local t=$1
    mkdir -p "$work/$t"
    # -timeout bounds each input; the whole run is bounded too, so that no hang waits for ever.
    if timeout -k 10 900 "$bin/fuzz_$t" -runs="$runs" -seed=1 -timeout=60 -artifact_prefix="$work/$t-" "$work/$t" \
         "$root/fuzz/corpus/$t" >"$work/$t.log" 2>&1; then
      echo "fuzz $t: $(grep -o 'Done [0-9]* runs' "$work/$t.log")"
    else
      echo "fuzz $t: FAILED"
      tail -n 40 "$work/$t.log"
      return 1
    fi
  }
  export -f smoke_one
  export bin root work runs
  targets | xargs -P "${KESTRIVON_JOBS:-$(nproc)}" -I{} bash -c 'smoke_one {}'
  exit 0
fi

t=$1
seconds=${2:-600}
corpus=$root/build-fuzz/corpus/$t
findings=$root/build-fuzz/findings/$t
mkdir -p "$corpus" "$findings"
"$bin/fuzz_$t" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 -artifact_prefix="$findings/" \
  "$corpus" "$root/fuzz/corpus/$t"
