#!/usr/bin/env bash
# The libFuzzer targets of fuzz/, built by clang with ASan and UBSan in build-fuzz/.
#   scripts/fuzz.sh --smoke            every target fuzzed from its seed corpus (fuzz/corpus/TARGET)
#                                      with several fixed seeds, a few seconds each: a crash or a
#                                      broken property fails, naming the seed (CI runs this)
#   scripts/fuzz.sh TARGET [SECONDS]   one target (e.g. pd_file_check) for SECONDS (default 600),
#                                      its corpus growing in build-fuzz/corpus/TARGET; findings in
#                                      build-fuzz/findings/TARGET/
#   scripts/fuzz.sh --list             the targets
# KESTRIVON_FUZZ_SEEDS sets the smoke's seeds per target (default 2), KESTRIVON_FUZZ_SECONDS the
# seconds of each (default 1; libFuzzer stops within the second after); KESTRIVON_JOBS the build jobs and the fuzz runs at once (default:
# one per core). Every run takes the input sizes its target covers and, where there is one, the
# target's dictionary (fuzz/dict/TARGET.dict).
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
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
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

# The largest input each target takes. libFuzzer's length control would start at the largest seed
# and grow about a byte per hundred runs, so it is off (-len_control=0): mutations reach this size
# at once, and the seeds hold the edge sizes. Byte 0 of most inputs picks options.
max_len() {
  case $1 in
    base64) echo $((0x4000 + 1)) ;;                 # three reads of 4095 characters and more
    dp_file_check | pd_file_check | pd_download_check | fw_file_readers)
      echo $((0x20000 + 2)) ;;                      # every image size up to 128 KB and one byte more
    vmm6_file_check) echo $((0x100000 + 2)) ;;      # past a bank, up to the backup size and a byte
    signed_image_header) echo $((0x31000 + 0x1000 + 1)) ;;  # the security zone and a sector
    hub_flash_reader) echo $((0x80000 + 1)) ;;      # the whole flash of the target
    hub_header_builder) echo $((1 + 3 * 4 + 0x4000)) ;;
    whole_image_check) echo $((2 * 0x10000 + 2)) ;; # twice the largest flash and a byte
    signing_key) echo $((0x10000 + 2)) ;;           # past the key file's limit
    pd_image_builder) echo $((1 + 0x10000 + 1)) ;;  # past the largest PD file
    info_area_switch) echo 1024 ;;                  # a value far past the 64 characters taken
    signed_image_input) echo $((1 + 3 * 7 + 0x30000 + 1)) ;;  # the lengths, past the zone's data room
    crc16_file) echo $((2 + 0x40000 + 1)) ;;        # the size and past the largest ASIC_SPI.bin
    *) echo 16384 ;;                                # text files: long lines and many of them
  esac
}
# The options every run of a target takes.
target_flags() {
  echo "-max_len=$(max_len "$1") -len_control=0 -timeout=60"
  [ -f "$root/fuzz/dict/$1.dict" ] && echo "-dict=$root/fuzz/dict/$1.dict"
  return 0
}

if [ "$1" = "--smoke" ]; then
  seeds=${KESTRIVON_FUZZ_SEEDS:-2}
  seconds=${KESTRIVON_FUZZ_SECONDS:-1}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # One run per target and seed, all of them spread over the jobs: a fault that fuzzing finds
  # within seconds from some seeds is not missed by the luck of one. Corpus paths are absolute:
  # some targets change the working folder.
  smoke_one() {
    local t=$1 s=$2 run=$work/$1-$2
    mkdir -p "$run"
    # The whole run is bounded too, so that no hang waits for ever.
    # shellcheck disable=SC2046
    if timeout -k 10 900 "$bin/fuzz_$t" -seed="$s" -max_total_time="$seconds" $(target_flags "$t") \
         -artifact_prefix="$run-" "$run" "$root/fuzz/corpus/$t" >"$run.log" 2>&1; then
      # The sizes the run reached: it runs every seed, then keeps the inputs it found.
      echo "fuzz $t seed $s: $(grep -o 'Done [0-9]* runs' "$run.log"), largest input" \
        "$(find "$run" "$root/fuzz/corpus/$t" -type f -printf '%s\n' | sort -n | tail -n 1) bytes"
    else
      echo "fuzz $t seed $s: FAILED"
      tail -n 40 "$run.log"
      return 1
    fi
  }
  export -f smoke_one max_len target_flags
  export bin root work seconds
  for t in $(targets); do
    for s in $(seq 1 "$seeds"); do echo "$t $s"; done
  done | xargs -P "${KESTRIVON_JOBS:-$(nproc)}" -L 1 bash -c 'smoke_one "$0" "$1"'
  exit 0
fi

t=$1
seconds=${2:-600}
corpus=$root/build-fuzz/corpus/$t
findings=$root/build-fuzz/findings/$t
mkdir -p "$corpus" "$findings"
# shellcheck disable=SC2046
"$bin/fuzz_$t" -max_total_time="$seconds" $(target_flags "$t") -print_final_stats=1 -artifact_prefix="$findings/" \
  "$corpus" "$root/fuzz/corpus/$t"
