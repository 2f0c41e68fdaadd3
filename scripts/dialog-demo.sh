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
cmake --build build ${KESTRIVON_JOBS:+--parallel "$KESTRIVON_JOBS"} --target kestrivon-dialog kestrivon-make-pd-image

demo=$root/build/dialog-demo
. "$root/scripts/demo-setup.sh"
demo_setup "$demo" build/dialog/kestrivon-dialog

cat >"$demo/Multilingual.ini" <<'EOF2'
[Config]
Language=ENG
[ENG]
NoDevice=Device Disconnect...
EOF2

# The dialog works in the folder it was started in; its trace goes to standard error.
cd "$demo"
KESTRIVON_SIM=$demo/sim.ini exec ./kestrivon-dialog
