#!/usr/bin/env bash
# Fails when a file under device/ includes a layer its layer may not use. The layers and what each
# may use are read from the table in docs/architecture.md ("The layers of the library"): a layer
# uses the folders its row names and, through them, everything those use; never a sibling or a
# layer above it (target may not use security). A project path is judged alike in "..." and <...>:
# the compiler finds either form through the include folders, and so are #include_next and
# #import; a path with .. or ./ in it, or from the root, is refused in every piece. Every text
# file is judged, whatever its name ends in: the build can include a .inc or .hpp as well as a .h.
# The library never sees a simulator, libusb, Qt or test header.
# The pieces beside device/ keep to the rules of "The pieces" on the same page: the programs
# (console/, dialog/, tools/) include the library's layers and the platform's win32/ and usb/
# (the dialog also mfc/), and only their main files the simulator's backend (sim_backend.h); the
# simulator includes device/protocol/ and the platform, never the library's code; the platform
# includes only its own folders. No piece includes another program's or the simulator's files.
#   scripts/check-layers.sh [DEVICE_FOLDER]     default: device/ of this checkout; the pieces
#                                               beside it are checked when they are there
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

# #import takes a path as #include does (and includes the file once).
include_line='^[[:space:]]*#[[:space:]]*(include|include_next|import)[[:space:]]*(["<])([^">]*)([">])'
any_include='^[[:space:]]*#[[:space:]]*(include|import)'
bad=0
report() {
  echo "$1:$2: $3" >&2
  bad=1
}
# Calls `$2 file line kind name shown` for every include of file $1 (kind: " or <; shown: the
# path as written, in its quotes or brackets); an include that names no path, or names it by a
# way round its layer, is reported here ($3: "layer" or "piece").
each_include() {
  local file=$1 handler=$2 n=0 line
  while IFS= read -r line; do
    n=$((n + 1))
    if ! [[ $line =~ $include_line ]]; then
      # A path made by a macro hides its layer.
      [[ $line =~ $any_include ]] && report "$file" "$n" "an include that names no path in \"...\" or <...>"
      continue
    fi
    local kind=${BASH_REMATCH[2]} name=${BASH_REMATCH[3]} shown="${BASH_REMATCH[2]}${BASH_REMATCH[3]}${BASH_REMATCH[4]}"
    # A path that goes up, stays with ".", or starts at the root names its file by where the
    # compiler happens to look, not by its layer or piece.
    case "/$name/" in
      */../*) report "$file" "$n" "includes $shown: a path with .. hides its $3" ;;
      */./*) report "$file" "$n" "includes $shown: a path with ./ hides its $3" ;;
      //*) report "$file" "$n" "includes $shown: a path from the root hides its $3" ;;
      *) "$handler" "$file" "$n" "$kind" "$name" "$shown" ;;
    esac
  done <"$file"
}
# Every text file of a folder, as the compiler may include any of them whatever its name ends
# in (.inc, .hpp, .ipp, ...); the build files and pictures hold no includes.
each_file() {
  find "$1" -type f ! -name CMakeLists.txt -print0 | sort -z |
    while IFS= read -r -d '' f; do grep -Iq . "$f" 2>/dev/null && printf '%s\0' "$f"; done
}

# One include of a library file, in layer $layer, which may use the layers of $may.
judge_library_include() {
  local file=$1 n=$2 kind=$3 name=$4 shown=$5 top
  case "$name" in
    libusb*|*/libusb*|Q*|Qt*/*|sim/*|sim_*|umockdev*|gtest/*|gmock/*)
      report "$file" "$n" "includes $shown: the library never sees the simulator, libusb, Qt or test headers"
      return 0 ;;
  esac
  top=${name%%/*}
  if [[ $name != */* ]]; then
    # A bare name in quotes is a file of the same folder; in brackets, a system header.
    [ "$kind" = "<" ] && return 0
    [ -f "$(dirname "$file")/$name" ] ||
      report "$file" "$n" "includes $shown, which is not in its folder: name its layer (\"layer/$name\")"
    return 0
  fi
  if [ "$kind" = "<" ]; then
    case "$project_tops" in *" $top "*) ;; *) return 0 ;; esac
  fi
  if [ -n "${uses[$top]+x}" ] || [[ " $platform_folders " == *" $top "* ]]; then
    case "$may" in
      *" $top "*) ;;
      *) report "$file" "$n" "$layer may not include $top ($shown); $layer may include$(printf ' %s' $may)" ;;
    esac
  else
    report "$file" "$n" "includes $shown of no layer"
  fi
}
while IFS= read -r -d '' file; do
  rel=${file#"$device"/}
  layer=${rel%%/*}
  if [ -z "${uses[$layer]+x}" ]; then
    report "$file" 0 "not in a layer folder (${!uses[*]})"
    continue
  fi
  may=${allowed[$layer]}
  each_include "$file" judge_library_include layer
done < <(each_file "$device")

if [ "$bad" -ne 0 ]; then
  echo "check-layers: device/ includes a layer it may not use (the layer table of $page)" >&2
  exit 1
fi
echo "check-layers: every include under $device/ keeps to its layer"

# The pieces beside the library. What a piece may include by path: the layers it may use and the
# platform folders; by bare name in quotes: a file of its own folder, the bare names below.
root=$(dirname "$device")
declare -A piece_layers=(
  [console]="${!uses[*]}" [dialog]="${!uses[*]}" [tools]="${!uses[*]}"
  [sim]="protocol" [platform]=""
)
declare -A piece_platform=(
  [console]="win32 usb" [dialog]="win32 usb mfc" [tools]="win32 usb" [sim]="win32 usb" [platform]="win32 usb mfc"
)
# The simulator's backend goes into the programs by their main files, which register it.
main_only="sim_backend.h"
# The dialog reaches the MFC stand-in by bare names (its include folder).
bare_folder() {
  case "$1" in
    dialog | platform) echo "$root/platform/mfc" ;;
  esac
}
# One include of a file of the piece $piece.
judge_piece_include() {
  local file=$1 n=$2 kind=$3 name=$4 shown=$5 top other folder
  top=${name%%/*}
  case "$name" in
    libusb*|*/libusb*|Q*|Qt*/*)
      [ "$piece" = platform ] ||
        report "$file" "$n" "includes $shown: only the platform sees libusb and Qt"
      return 0 ;;
  esac
  if [[ $name != */* ]]; then
    # In brackets a system header, unless another piece's folder holds a file of that name.
    if [ "$kind" = "<" ]; then
      other=0
      for folder in console dialog tools sim platform/mfc; do
        [ -f "$root/$folder/$name" ] && other=1
      done
      [ "$other" = 1 ] || return 0
    fi
    [ -f "$(dirname "$file")/$name" ] && return 0
    if [ "$name" = "$main_only" ]; then
      case "$piece:${file##*/}" in
        console:main.cpp | dialog:main.cpp) return 0 ;;
      esac
      report "$file" "$n" "includes $shown: only the programs' main files include the simulator's backend"
      return 0
    fi
    folder=$(bare_folder "$piece")
    [ -n "$folder" ] && [ -f "$folder/$name" ] && return 0
    report "$file" "$n" "includes $shown, which is not in its folder"
    return 0
  fi
  if [ -n "${uses[$top]+x}" ]; then
    case " ${piece_layers[$piece]} " in
      *" $top "*) ;;
      *) report "$file" "$n" "$piece/ may not include $top/ of the library ($shown)" ;;
    esac
  elif [[ " win32 usb mfc " == *" $top "* ]]; then
    case " ${piece_platform[$piece]} " in
      *" $top "*) ;;
      *) report "$file" "$n" "$piece/ may not include $top/ of the platform ($shown)" ;;
    esac
  elif [[ " device console dialog tools sim platform tests " == *" $top "* ]]; then
    report "$file" "$n" "includes $shown: $piece/ never names another piece's folder"
  elif [ "$kind" = '"' ]; then
    report "$file" "$n" "includes $shown of no piece"
  fi
}
pieces_seen=""
for piece in console dialog tools sim platform; do
  [ -d "$root/$piece" ] || continue
  pieces_seen+=" $piece/"
  while IFS= read -r -d '' file; do
    each_include "$file" judge_piece_include piece
  done < <(each_file "$root/$piece")
done

if [ "$bad" -ne 0 ]; then
  echo "check-layers: a piece includes what it may not use (\"The pieces\" of $page)" >&2
  exit 1
fi
[ -z "$pieces_seen" ] || echo "check-layers: every include under$pieces_seen keeps to its piece"
