#!/usr/bin/env bash
# Fails when a file under device/ includes a layer its layer may not use. The layers and what each
# may use are read from the table in docs/architecture.md ("The layers of the library"): a layer
# uses the folders its row names and, through them, everything those use; never a sibling or a
# layer above it (target may not use security). A project path is judged alike in "..." and <...>:
# the compiler finds either form through the include folders. The library never sees a simulator,
# libusb, Qt or test header.
#   scripts/check-layers.sh [DEVICE_FOLDER]     default: device/ of this checkout
set -euo pipefail
cd "$(dirname "$0")/.."
device=${1:-device}
page=docs/architecture.md

# The rows of the layer table: | `layer/` | what lives there | `used/`, `used/` ... |
declare -A uses=()
in_table=0
while IFS= read -r line; do
  case "$line" in
    "## The layers of the library"*) in_table=1; continue ;;
    "## "*) in_table=0; continue ;;
  esac
  [ "$in_table" = 1 ] || continue
  [[ $line =~ ^\|[[:space:]]*\`([a-z0-9_]+)/\`[[:space:]]*\|[^|]*\|([^|]*)\|[[:space:]]*$ ]] || continue
  layer=${BASH_REMATCH[1]} cell=${BASH_REMATCH[2]} names=""
  while [[ $cell =~ \`([a-z0-9_]+)/\`(.*) ]]; do
    names+=" ${BASH_REMATCH[1]}"
    cell=${BASH_REMATCH[2]}
  done
  uses[$layer]=${names# }
done <"$page"
if [ "${#uses[@]}" -eq 0 ]; then
  echo "check-layers: no layer table in $page" >&2
  exit 1
fi
# A folder a row names that is no layer is a platform folder the library may see.
platform_folders=""
for layer in "${!uses[@]}"; do
  for name in ${uses[$layer]}; do
    [ -n "${uses[$name]+x}" ] || case " $platform_folders " in *" $name "*) ;; *) platform_folders+="$name " ;; esac
  done
done

# The folders a layer may include: its own, those it names, and theirs in turn.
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

# The layers, the top folders of this checkout and those of the platform's include folder: an
# include whose path starts with one of them (or goes up with ..) names a project file, in either
# form.
project_tops=" ${!uses[*]} $platform_folders $(
  for d in . platform; do find "$d" -mindepth 1 -maxdepth 1 -type d ! -name '.*' -printf '%f '; done
) "

include_line='^[[:space:]]*#[[:space:]]*include(_next)?[[:space:]]*(["<])([^">]*)([">])'
any_include='^[[:space:]]*#[[:space:]]*include'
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
    if ! [[ $line =~ $include_line ]]; then
      # A path made by a macro hides its layer.
      [[ $line =~ $any_include ]] && report "$file" "$n" "an include that names no path in \"...\" or <...>"
      continue
    fi
    kind=${BASH_REMATCH[2]} name=${BASH_REMATCH[3]}
    shown="$kind$name${BASH_REMATCH[4]}"
    case "$name" in
      libusb*|*/libusb*|Q*|Qt*/*|sim/*|sim_*|umockdev*|gtest/*|gmock/*)
        report "$file" "$n" "includes $shown: the library never sees the simulator, libusb, Qt or test headers"
        continue ;;
    esac
    top=${name%%/*}
    if [[ $name != */* ]]; then
      # A bare name in quotes is a file of the same folder; in brackets, a system header.
      [ "$kind" = "<" ] && continue
      [ -f "$(dirname "$file")/$name" ] ||
        report "$file" "$n" "includes $shown, which is not in its folder: name its layer (\"layer/$name\")"
      continue
    fi
    if [ "$kind" = "<" ] && [[ $name != *..* ]]; then
      case "$project_tops" in *" $top "*) ;; *) continue ;; esac
    fi
    if [[ $name == *..* ]]; then
      report "$file" "$n" "includes $shown: a path with .. hides its layer"
    elif [ -n "${uses[$top]+x}" ] || [[ " $platform_folders " == *" $top "* ]]; then
      case "$may" in
        *" $top "*) ;;
        *) report "$file" "$n" "$layer may not include $top ($shown); $layer may include$(printf ' %s' $may)" ;;
      esac
    else
      report "$file" "$n" "includes $shown of no layer"
    fi
  done <"$file"
done < <(find "$device" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$bad" -ne 0 ]; then
  echo "check-layers: device/ includes a layer it may not use (the layer table of $page)" >&2
  exit 1
fi
echo "check-layers: every include under $device/ keeps to its layer"
