# Sourced by the demo scripts: demo_setup FOLDER PROGRAM lays out FOLDER afresh with PROGRAM, a
# simulated PD controller (chip 0x0103) whose flash holds firmware 1.2.3 in both copies, the
# firmware file fw.bin with 1.2.4, sim.ini and a Setting.ini that finds the device and names fw.bin.
demo_setup() {
  local demo=$1 program=$2
  rm -rf "$demo"
  mkdir -p "$demo"
  cp "$program" "$demo/"

  local make_image=build/tools/kestrivon-make-pd-image
  "$make_image" "$demo/old.bin" 1.2.3
  "$make_image" "$demo/fw.bin" 1.2.4
  head -c $((0x200000)) /dev/zero | tr '\0' '\377' >"$demo/device1.bin"
  local copy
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
Location=Port_#0001.Hub_#0001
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
}
