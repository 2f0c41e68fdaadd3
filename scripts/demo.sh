#!/usr/bin/env bash
# The main job on a simulated device: kestrivon-console updates the PD firmware in the device's
# SPI flash, with progress lines, and shows the versions before and after.
#   scripts/demo.sh            builds in build/, lays out the demo in build/demo/ and runs it
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

"$root/scripts/deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel --target kestrivon-console kestrivon-make-pd-image

demo=$root/build/demo
rm -rf "$demo"
mkdir -p "$demo"
cp build/console/kestrivon-console "$demo/"

# The device runs firmware 1.2.3 (both copies in its flash); fw.bin holds 1.2.4.
make_image=build/tools/kestrivon-make-pd-image
"$make_image" "$demo/old.bin" 1.2.3
"$make_image" "$demo/fw.bin" 1.2.4
head -c $((0x200000)) /dev/zero | tr '\0' '\377' >"$demo/device1.bin"
for copy in 0x20000 0x28000; do
  dd if="$demo/old.bin" of="$demo/device1.bin" bs=4096 seek=$((copy / 4096)) conv=notrunc status=none
done
rm "$demo/old.bin"

cat >"$demo/sim.ini" <<'EOF'
; One PD controller (chip 0x0103) that runs its firmware; its flash is device1.bin.
[Device1]
Chip=0x0103
Vid=0x3B29
Pid=0x0101
RomVid=0x3A17
RomPid=0x0103
Mode=firmware
Flash=device1.bin
FlashSize=0x200000
Location=Port_#0001.Hub_#0001
EOF

cat >"$demo/Setting.ini" <<'EOF'
[Config]
DeviceNum=1
PD1VID=3B29
PD1PID=0101
PD1RomVID=3A17
PD1RomPID=0103
PD1Bin=fw.bin
OutputProgress=2
OutputResult=1
EOF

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
