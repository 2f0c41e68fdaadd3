#!/usr/bin/env bash
# Fails when a file under device/ includes a layer its layer may not use (design.md's table). A
# layer uses the layers its row names and, through them, every layer below them; never a sibling
# or a layer above it (target may not use security). The library sees the platform's win32/ and
# usb/ folders, never a simulator, libusb or Qt header.
#   scripts/check-layers.sh [DEVICE_FOLDER]     default: device/ of this checkout
set -euo pipefail
cd "$(dirname "$0")/.."
device=${1:-device}

# What each layer's row names; "platform" stands for the platform folders below.
declare -A uses=(
  [protocol]=""
  [base]="protocol platform"
  [files]="base"
  [transport]="base"
  [flash]="transport files"
  [security]="transport files"
  [target]="flash files"
  [flows]="security target"
)
platform_folders="win32 usb"

# The layers a layer may include: its own, those it names, and theirs in turn.
declare -A allowed=()
closure() {
  local layer=$1 out=" $1 " todo=$1 next
  while [ -n "$todo" ]; do
    set -- $todo
    todo=""
    for l in "$@"; do
      for next in ${uses[$l]:-}; do
        case "$out" in *" $next "*) ;; *) out+="$next "; todo+=" $next" ;; esac
      done
    done
  done
  echo "$out"
}
for layer in "${!uses[@]}"; do
  allowed[$layer]=$(closure "$layer")
done

include_line='^[[:space:]]*#[[:space:]]*include[[:space:]]*(["<])([^">]+)[">]'
bad=0
report() {
  echo "$1:$2: $3" >&2
  bad=1
}

while IFS= read -r -d '' file; do
  rel=${file#"$device"/}
  layer=${rel%%/*}
  if [ -z "${uses[$layer]+x}" ]; then
    report "$file" 0 "not in a layer folder (${!uses[*]})"
    continue
  fi
  may=${allowed[$layer]}
  n=0
  while IFS= read -r line; do
    n=$((n + 1))
    [[ $line =~ $include_line ]] || continue
    kind=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]}
    case "$name" in
      libusb*|*/libusb*|Q*|Qt*/*|sim/*|sim_*|umockdev*|gtest/*|gmock/*)
        report "$file" "$n" "includes $name: the library never sees the simulator, libusb, Qt or test headers"
        continue ;;
    esac
    [ "$kind" = "<" ] && continue
    if [[ $name != */* ]]; then
      # A bare name is a file of the same folder.
      [ -f "$(dirname "$file")/$name" ] ||
        report "$file" "$n" "includes \"$name\", which is not in its folder: name its layer (\"layer/$name\")"
      continue
    fi
    to=${name%%/*}
    case " $platform_folders " in *" $to "*) to=platform ;; esac
    if [[ $name == *..* ]]; then
      report "$file" "$n" "includes \"$name\": a path with .. hides its layer"
    elif [ "$to" = platform ] || [ -n "${uses[$to]+x}" ]; then
      case "$may" in
        *" $to "*) ;;
        *) report "$file" "$n" "$layer may not include $to (\"$name\"); $layer may include$(printf ' %s' $may)" ;;
      esac
    else
      report "$file" "$n" "includes \"$name\" of no layer"
    fi
  done <"$file"
done < <(find "$device" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$bad" -ne 0 ]; then
  echo "check-layers: device/ includes a layer it may not use (see design.md, the layer table)" >&2
  exit 1
fi
echo "check-layers: every include under $device/ keeps to its layer"
