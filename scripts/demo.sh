#!/usr/bin/env bash
# The main job on a simulated device: kestrivon-console updates the PD firmware in the device's
# SPI flash, with progress lines, and shows the versions before and after.
#   scripts/demo.sh            builds in build/, lays out the demo in build/demo/ and runs it
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

"$root/scripts/deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build ${KESTRIVON_JOBS:+--parallel "$KESTRIVON_JOBS"} --target kestrivon-console kestrivon-make-pd-image

demo=$root/build/demo
. "$root/scripts/demo-setup.sh"
demo_setup "$demo" build/console/kestrivon-console
printf 'OutputProgress=2\nOutputResult=1\n' >>"$demo/Setting.ini"

export KESTRIVON_SIM=$demo/sim.ini
run() {
  echo
  echo "\$ kestrivon-console $*"
  local code=0
  "$demo/kestrivon-console" "$@" || code=$?
  return $code
}

# Result.txt carries each run's whole result (the exit code keeps only its low byte).
set +e
run /F0
before=$(cat "$demo/Result.txt")
start=$(date +%s%N)
run
update=$?
end=$(date +%s%N)
result=$(cat "$demo/Result.txt")
run /F0
after=$(cat "$demo/Result.txt")
set -e

echo
echo "Running firmware before: $before, after: $after"
echo "Update exit code: $update, Result.txt: $result"
echo "Update real time: $(((end - start) / 1000000)) ms"
size=$(stat -c %s "$demo/fw.bin")
ok=1
for copy in 0x20000 0x28000; do
  if cmp -s -n "$size" -i "0:$((copy))" "$demo/fw.bin" "$demo/device1.bin"; then
    echo "Flash copy at $copy holds the new firmware"
  else
    echo "Flash copy at $copy does NOT hold the new firmware"
    ok=0
  fi
done
[ "$update" -eq 1 ] && [ "$ok" -eq 1 ]
