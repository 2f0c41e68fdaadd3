#!/usr/bin/env bash
# The dialog program on a simulated device: kestrivon-dialog shows the device's firmware version
# in its status line.
#   scripts/dialog-demo.sh        builds in build/, lays out build/dialog-demo/ and starts the
#                                 dialog: "FW Update" updates the device to 1.2.4, "Refresh" then
#                                 shows it running 09.01.02.04
#   scripts/dialog-demo.sh --qc   the same in QC mode 3: the device arrives 3 seconds after the
#                                 start (green "Device_FW_Match") and leaves at 10 (black "Device
#                                 Disconnect..."); the dialog runs on the real clock for it
# It needs a display; without one, QT_QPA_PLATFORM=offscreen runs it unseen.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

variant=update
case ${1:-} in
  "") ;;
  --qc) variant=qc ;;
  *)
    echo "usage: scripts/dialog-demo.sh [--qc]" >&2
    exit 2
    ;;
esac

"$root/scripts/deps.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build ${KESTRIVON_JOBS:+--parallel "$KESTRIVON_JOBS"} --target kestrivon-dialog kestrivon-make-pd-image

demo=$root/build/dialog-demo
. "$root/scripts/demo-setup.sh"
dialog_demo_setup "$demo" build/dialog/kestrivon-dialog "$variant"

# The dialog works in the folder it was started in; its trace goes to standard error. The
# simulated device's times (erase, reset, the QC demo's cable) run on the virtual clock unless
# KESTRIVON_CLOCK=real: the QC demo waits for seconds that a user sees pass.
cd "$demo"
if [ "$variant" = qc ]; then
  KESTRIVON_SIM=$demo/sim.ini KESTRIVON_CLOCK=real exec ./kestrivon-dialog
fi
KESTRIVON_SIM=$demo/sim.ini exec ./kestrivon-dialog
