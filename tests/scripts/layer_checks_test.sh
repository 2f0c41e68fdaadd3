#!/usr/bin/env bash
# The layer check and the include order judge a project header alike in "..." and <...>: an
# upward include fails in either form, system headers pass in either.
#   layer_checks_test.sh ROOT
set -uo pipefail
root=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

# layers CODE TEXT FILE LINE: check-layers on a device folder whose FILE holds LINE exits with
# CODE, and its output (both streams) holds TEXT.
layers() {
  local code=$1 text=$2 file=$3 line=$4 out rc=0
  rm -rf "$tmp/device"
  mkdir -p "$tmp/device/$(dirname "$file")"
  printf '#include <cstdint>\n%s\n' "$line" >"$tmp/device/$file"
  out=$("$root/scripts/check-layers.sh" "$tmp/device" 2>&1) || rc=$?
  if [ "$rc" -ne "$code" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAILED: check-layers on $file with '$line' gave $rc (want $code and \"$text\"):"
    echo "$out"
    failed=1
  fi
}

up="base/print.cpp:2: base may not include flows"
layers 1 "$up (<flows/pd_update.h>); base may include base protocol win32 usb" base/print.cpp '#include <flows/pd_update.h>'
layers 1 "$up (\"flows/pd_update.h\"); base may include base protocol win32 usb" base/print.cpp '#include "flows/pd_update.h"'
layers 1 "$up (<flows/pd_update.h>)" base/print.cpp '#  include	<flows/pd_update.h>'
layers 1 "$up (<flows/pd_update.h>)" base/print.cpp '#include_next <flows/pd_update.h>'
layers 1 "target/unlock.cpp:2: target may not include security (<security/ecdsa.h>)" target/unlock.cpp '#include <security/ecdsa.h>'
layers 1 "base/print.cpp:2: includes <mfc/afx_window.h> of no layer" base/print.cpp '#include <mfc/afx_window.h>'
layers 1 "base/print.cpp:2: includes <../flows/pd_update.h>: a path with .. hides its layer" base/print.cpp '#include <../flows/pd_update.h>'
layers 1 "base/print.cpp:2: includes <./flows/pd_update.h>: a path with ./ hides its layer" base/print.cpp '#include <./flows/pd_update.h>'
layers 1 "base/print.cpp:2: includes \"flows/./pd_update.h\": a path with ./ hides its layer" base/print.cpp '#include "flows/./pd_update.h"'
layers 1 "base/print.cpp:2: includes </work/device/flows/pd_update.h>: a path from the root hides its layer" base/print.cpp '#include </work/device/flows/pd_update.h>'
layers 1 "$up (\"flows/pd_update.h\")" base/print.cpp '#import "flows/pd_update.h"'
layers 1 "base/print.cpp:2: an include that names no path" base/print.cpp '#include FLOWS_HEADER'
layers 1 "base/print.cpp:2: an include that names no path" base/print.cpp '#import FLOWS_HEADER'
layers 1 "base/print.cpp:2: includes <QString>: the library never sees" base/print.cpp '#include <QString>'
layers 1 "the layer table of docs/architecture.md" base/print.cpp '#include <flows/pd_update.h>'
for ok in '#include <protocol/flash_map.h>' '#include <win32/winusb.h>' '#include "base/settings.h"' \
          '#include <openssl/sha.h>' '#include <print.h>'; do
  layers 0 "check-layers: every include under $tmp/device/ keeps to its layer" base/print.cpp "$ok"
done

# Whatever its name ends in, a file the build can include is judged.
for name in base/print.inc base/print.hpp base/print.ipp base/print; do
  layers 1 "$name:2: base may not include flows (\"flows/pd_update.h\")" "$name" '#include "flows/pd_update.h"'
done

# pieces CODE TEXT FILE LINE: check-layers on a checkout whose FILE (beside device/) holds LINE
# exits with CODE, and its output holds TEXT. The checkout has the MFC stand-in's afx_dialog.h
# and the simulator's simulator.h.
pieces() {
  local code=$1 text=$2 file=$3 line=$4 out rc=0
  rm -rf "$tmp/root"
  mkdir -p "$tmp/root/device/base" "$tmp/root/platform/mfc" "$tmp/root/$(dirname "$file")"
  mkdir -p "$tmp/root/sim"
  : >"$tmp/root/platform/mfc/afx_dialog.h"
  : >"$tmp/root/sim/simulator.h"
  printf '#include <cstdint>\n%s\n' "$line" >"$tmp/root/$file"
  out=$("$root/scripts/check-layers.sh" "$tmp/root/device" 2>&1) || rc=$?
  if [ "$rc" -ne "$code" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAILED: check-layers on $file with '$line' gave $rc (want $code and \"$text\"):"
    echo "$out"
    failed=1
  fi
}

pieces 1 "sim/sim_flash.cpp:2: includes \"../device/base/control_mode.h\": a path with .. hides its piece" \
  sim/sim_flash.cpp '#include "../device/base/control_mode.h"'
pieces 1 "sim/sim_flash.cpp:2: sim/ may not include base/ of the library (\"base/control_mode.h\")" \
  sim/sim_flash.cpp '#include "base/control_mode.h"'
pieces 1 "sim/sim_flash.cpp:2: includes <device/base/settings.h>: sim/ never names another piece's folder" \
  sim/sim_flash.cpp '#include <device/base/settings.h>'
pieces 1 "dialog/main_dlg.cpp:2: includes \"../console/console_main.h\": a path with .. hides its piece" \
  dialog/main_dlg.cpp '#include "../console/console_main.h"'
pieces 1 "dialog/main_dlg.cpp:2: includes \"console_main.h\", which is not in its folder" \
  dialog/main_dlg.cpp '#include "console_main.h"'
pieces 1 "console/console_main.cpp:2: includes \"sim_backend.h\": only the programs' main files include the simulator's backend" \
  console/console_main.cpp '#include "sim_backend.h"'
pieces 1 "console/command_line.cpp:2: includes <simulator.h>, which is not in its folder" \
  console/command_line.cpp '#include <simulator.h>'
pieces 1 "console/command_line.cpp:2: console/ may not include mfc/ of the platform (<mfc/afx_dialog.h>)" \
  console/command_line.cpp '#include <mfc/afx_dialog.h>'
pieces 1 "console/command_line.cpp:2: includes <QString>: only the platform sees libusb and Qt" \
  console/command_line.cpp '#include <QString>'
pieces 1 "platform/win32/win_path.cpp:2: platform/ may not include base/ of the library (\"base/print.h\")" \
  platform/win32/win_path.cpp '#include "base/print.h"'
pieces 1 "tools/pd_image.cpp:2: an include that names no path" tools/pd_image.cpp '#include TOOLS_HEADER'
pieces 1 "console/main.cpp:2: includes <./sim_device.h>: a path with ./ hides its piece" \
  console/main.cpp '#include <./sim_device.h>'
pieces 1 "dialog/main.cpp:2: includes <./sim_flash.h>: a path with ./ hides its piece" \
  dialog/main.cpp '#include <./sim_flash.h>'
pieces 1 "dialog/main.cpp:2: includes \"sim_flash.h\", which is not in its folder" \
  dialog/main.cpp '#import "sim_flash.h"'
pieces 1 "console/switch_table.inc:2: console/ may not include mfc/ of the platform (<mfc/afx_dialog.h>)" \
  console/switch_table.inc '#include <mfc/afx_dialog.h>'
pieces 1 "\"The pieces\" of docs/architecture.md" sim/sim_flash.cpp '#include "flows/run_flow.h"'
for ok in 'console/main.cpp:#include "sim_backend.h"' 'dialog/main.cpp:#include "sim_backend.h"' \
          'dialog/main_dlg.cpp:#include "afx_dialog.h"' 'dialog/main_dlg.cpp:#include "flows/run_flow.h"' \
          'sim/sim_flash.cpp:#include "protocol/flash_map.h"' 'sim/sim_flash.cpp:#include <openssl/evp.h>' \
          'platform/usb/libusb_backend.cpp:#include <libusb.h>' 'tools/pd_image.cpp:#include "win32/win_types.h"'; do
  piece=${ok%%/*}
  seen="$piece/ sim/ platform/"
  [ "$piece" = sim ] || [ "$piece" = platform ] && seen="sim/ platform/"
  pieces 0 "check-layers: every include under $seen keeps to its piece" "${ok%%:*}" "${ok#*:}"
done

# The include order on a tree of one file: a project header in angle brackets, or named with
# "./", is reported, and --fix writes it in quotes without "./"; a system header in angle
# brackets stays.
order() {
  local include=$1
  rm -rf "$tmp/order"
  mkdir -p "$tmp/order/scripts" "$tmp/order/device/base"
  cp "$root/scripts/include-order.py" "$tmp/order/scripts/"
  printf '#include "base/print.h"\n\n#include <openssl/sha.h>\n\n#include "base/settings.h"\n%s\n' "$include" \
    >"$tmp/order/device/base/print.cpp"
  out=$("$tmp/order/scripts/include-order.py" 2>&1) && rc=0 || rc=$?
  if [ "$rc" -ne 1 ] || ! grep -qxF "device/base/print.cpp: a project header in angle brackets or with ./ (scripts/include-order.py --fix)" <<<"$out"; then
    echo "FAILED: include-order on $include gave $rc:"
    echo "$out"
    failed=1
  fi
  "$tmp/order/scripts/include-order.py" --fix >/dev/null
  want=$(printf '#include "base/print.h"\n\n#include <openssl/sha.h>\n\n#include "base/settings.h"\n#include "flows/pd_update.h"')
  if [ "$(cat "$tmp/order/device/base/print.cpp")" != "$want" ] || ! "$tmp/order/scripts/include-order.py" >/dev/null 2>&1; then
    echo "FAILED: include-order --fix on $include left:"
    cat "$tmp/order/device/base/print.cpp"
    failed=1
  fi
}
order '#include <flows/pd_update.h>'
order '#include <./flows/pd_update.h>'
order '#include "./flows/pd_update.h"'
order '#include "flows/./pd_update.h"'
exit $failed
