#!/usr/bin/env bash
# The benchmark (not a test): builds the release programs in build-release/ and prints one table,
# per flow: vendor requests, virtual time, the floor its algorithm fixes, their ratio, real wall
# time and real time per request on the in-process simulator; for the PD 64 KB update also the
# console program over libusb through the USB bridge, the same transfers replayed by a bare
# libusb program through the same bridge, and their ratio. docs/benchmark.md says how to read it.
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
# One run from the same flash, in milliseconds on stdout; stops the benchmark on a wrong exit code.
run_ms() {
  local expect=$1
  shift
  cp "$work/device1.start" "$work/device1.bin"
  local t0 t1 code=0
  t0=$(now_ns)
  "$@" >"$work/last.out" 2>&1 || code=$?
  t1=$(now_ns)
  if [ "$code" -ne "$expect" ]; then
    echo "bench: $* ended with $code" >&2
    cat "$work/last.out" >&2
    exit 1
  fi
  echo $(((t1 - t0) / 1000000))
}

# The console program updates PD 64 KB (result 1 is its exit code); the bare replay sends the
# transfers of its request log. A first console run, not counted, makes that log and warms the
# caches. Each transfer through the bridge costs several socket round trips between two
# processes, so the time per transfer follows the machine's load, which moves within seconds:
# the two sides run in interleaved pairs (in turn first), and each side counts its fastest run
# (the load only ever adds time). The median of the pairs' own ratios is shown beside it.
runs=${KESTRIVON_BENCH_RUNS:-5}
console=("$bridge" "$work/sim.ini" "$work/kestrivon-console")
replayer=("$bridge" "$work/sim.ini" "$build/bench/kestrivon-usb-replay" 3A17 5A00 "$work/update.log")
run_ms 1 "${console[@]}" >/dev/null
cp "$work/requests.log" "$work/update.log"
bases=() updates=() replays=() ratios=()
for i in $(seq "$runs"); do
  # The bridge's own start and end (testbed, device nodes), with a program that does nothing.
  base=$(run_ms 0 "$bridge" "$work/sim.ini" /bin/true)
  if [ $((i % 2)) -eq 1 ]; then
    update=$(run_ms 1 "${console[@]}")
    replay=$(run_ms 0 "${replayer[@]}")
  else
    replay=$(run_ms 0 "${replayer[@]}")
    update=$(run_ms 1 "${console[@]}")
  fi
  bases+=("$base") updates+=("$update") replays+=("$replay")
  ratios+=("$(awk -v u="$update" -v r="$replay" -v b="$base" 'BEGIN {printf "%.3f", (u - b) / (r - b)}')")
done
best() { printf '%s\n' "$@" | awk 'NR == 1 || $1 < v {v = $1} END {print v}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
base=$(best "${bases[@]}")
update=$(( $(best "${updates[@]}") - base ))
replay=$(( $(best "${replays[@]}") - base ))
# The console's own work apart from libusb and the bridge: the same update on the simulator
# backend in the console's process (virtual clock, so no waits).
own=$(KESTRIVON_SIM="$work/sim.ini" run_ms 1 "$work/kestrivon-console")

echo "USB bridge, best of $runs interleaved pairs: start and end ${base} ms (taken off below); console PD 64 KB" \
  "update ${update} ms; bare replay of its $(wc -l <"$work/update.log") transfers ${replay} ms"
echo "  console runs ${updates[*]} ms; replay runs ${replays[*]} ms; pair ratios ${ratios[*]}" \
  "(median $(median "${ratios[@]}")); the console alone on the simulator backend ${own} ms"
"$bench" --bridge "$update" "$replay"
