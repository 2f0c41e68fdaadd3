#!/usr/bin/env bash
# The benchmark (not a test): builds the release programs in build-release/ and prints one table,
# per flow: vendor requests, virtual time, the floor its algorithm fixes, their ratio, real wall
# time and real time per request on the in-process simulator; for the PD 64 KB update also the
# console program over libusb through the USB bridge, the same transfers replayed by a bare
# libusb program through the same bridge, and their ratio. The README says how to read it.
#   scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

"$root/scripts/deps.sh"
build=$root/build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "${KESTRIVON_JOBS:-$(nproc)}" \
  --target kestrivon-bench kestrivon-usb-replay kestrivon-console kestrivon-usb-bridge >/dev/null
bench=$build/bench/kestrivon-bench
bridge=$build/tests/umockdev/kestrivon-usb-bridge
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --layout "$work" requests.log
cp "$build/console/kestrivon-console" "$work/"
cp "$work/device1.bin" "$work/device1.start"

now_ns() { date +%s%N; }
# Best of three, in milliseconds: the machine is shared. Each run starts from the same flash.
best_ms() {
  local best=""
  for _ in 1 2 3; do
    cp "$work/device1.start" "$work/device1.bin"
    local t0 t1 code=0
    t0=$(now_ns)
    "$@" >"$work/last.out" 2>&1 || code=$?
    t1=$(now_ns)
    if [ "$code" -ne "${expect:-0}" ]; then
      echo "bench: $* ended with $code" >&2
      cat "$work/last.out" >&2
      exit 1
    fi
    local ms=$(((t1 - t0) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

# The bridge's own start and end (testbed, device nodes), with a program that does nothing.
base=$(expect=0 best_ms "$bridge" "$work/sim.ini" /bin/true)
# The console program updates PD 64 KB (result 1 is its exit code).
update=$(expect=1 best_ms "$bridge" "$work/sim.ini" "$work/kestrivon-console")
cp "$work/requests.log" "$work/update.log"
replay=$(expect=0 best_ms "$bridge" "$work/sim.ini" "$build/bench/kestrivon-usb-replay" 3A17 5A00 "$work/update.log")

echo "USB bridge: start and end ${base} ms; console PD 64 KB update ${update} ms; bare replay of its" \
  "$(wc -l <"$work/update.log") transfers ${replay} ms (bridge columns below: start and end taken off)"
"$bench" --bridge "$((update - base))" "$((replay - base))"
