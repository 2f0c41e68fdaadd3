#!/usr/bin/env bash
# The dialog program on a simulated device: kestrivon-dialog shows the device's firmware version
# in its status line.
#   scripts/dialog-demo.sh     builds in build/, lays out build/dialog-demo/ and starts the dialog
# It needs a display; without one, QT_QPA_PLATFORM=offscreen runs it unseen.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

"$root/scripts/deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel --target kestrivon-dialog kestrivon-make-pd-image

demo=$root/build/dialog-demo
rm -rf "$demo"
mkdir -p "$demo"
cp build/dialog/kestrivon-dialog "$demo/"

# The device runs firmware 1.2.3 (both copies in its flash); fw.bin holds 1.2.4.
make_image=build/tools/kestrivon-make-pd-image
"$make_image" "$demo/old.bin" 1.2.3
"$make_image" "$demo/fw.bin" 1.2.4
head -c $((0x200000)) /dev/zero | tr '\0' '\377' >"$demo/device1.bin"
for copy in 0x20000 0x28000; do
  dd if="$demo/old.bin" of="$demo/device1.bin" bs=4096 seek=$((copy / 4096)) conv=notrunc status=none
done
rm "$demo/old.bin"

cat >"$demo/sim.ini" <<'EOF2'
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
EOF2

cat >"$demo/Setting.ini" <<'EOF2'
[Config]
DeviceNum=1
PD1VID=3B29
PD1PID=0101
PD1RomVID=3A17
PD1RomPID=0103
PD1Bin=fw.bin
EOF2

cat >"$demo/Multilingual.ini" <<'EOF2'
[Config]
Language=ENG
[ENG]
NoDevice=Device Disconnect...
EOF2

# The dialog works in the folder it was started in; its trace goes to standard error.
cd "$demo"
KESTRIVON_SIM=$demo/sim.ini exec ./kestrivon-dialog
