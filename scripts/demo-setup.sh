# Sourced by the demo scripts: demo_setup FOLDER PROGRAM lays out FOLDER afresh with PROGRAM, a
# simulated PD controller (chip 0x0103) whose flash holds firmware 1.2.3 in both copies, the
# firmware file fw.bin with 1.2.4, sim.ini and a Setting.ini that finds the device and names fw.bin.
# The images are made by build/tools/kestrivon-make-pd-image, or by the program MAKE_PD_IMAGE names.
demo_setup() {
  local demo=$1 program=$2
  rm -rf "$demo"
  mkdir -p "$demo"
  cp "$program" "$demo/"

  local make_image=${MAKE_PD_IMAGE:-build/tools/kestrivon-make-pd-image}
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

# dialog_demo_setup FOLDER PROGRAM [update|qc] lays out the dialog's demo: demo_setup and
# Multilingual.ini, then
#   update (the default): the device resets after the update and is back at once, so "Refresh"
#     finds it running the new firmware;
#   qc: QC mode 3 checks the running version 09.01.02.03 (type byte 9 of the 1.2.3 image); the
#     device is plugged in 3 seconds after the start and unplugged at 10 (on a real clock).
dialog_demo_setup() {
  local demo=$1 program=$2 variant=${3:-update}
  demo_setup "$demo" "$program"
  cat >"$demo/Multilingual.ini" <<'EOF2'
[Config]
Language=ENG
[ENG]
NoDevice=Device Disconnect...
EOF2
  case $variant in
    update)
      printf 'ResetAfterUpdate=1\n' >>"$demo/Setting.ini"
      printf '; Back from its reset before the reset request returns.\nResetTime=0\n' >>"$demo/sim.ini"
      ;;
    qc)
      printf 'QCModeOnly=3\nTargetPDVer=0x09010203\n' >>"$demo/Setting.ini"
      printf '; Off the cable at the start, plugged in after 3 seconds, unplugged after 10.\nPlugged=0\nPlugAfter=3\nUnplugAfter=10\n' \
        >>"$demo/sim.ini"
      ;;
    *)
      echo "dialog_demo_setup: update or qc, not $variant" >&2
      return 1
      ;;
  esac
}
