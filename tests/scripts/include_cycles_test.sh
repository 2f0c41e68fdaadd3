#!/usr/bin/env bash
# No two file pairs of the given folders include each other's headers: their includes point the
# one way their objects depend (platform/usb/: the registry makes the libusb backend, both sit on
# the backend interface). A file pair is a name's .h and .cpp; paths are taken from ROOT, the
# include folder, as "usb/usb_backend.h".
#   include_cycles_test.sh ROOT FOLDER...
set -uo pipefail
root=$1
shift
for folder in "$@"; do
  for file in "$root/$folder"/*.h "$root/$folder"/*.cpp; do
    [ -f "$file" ] || continue
    name=${file##*/}
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]\([^">]*\)[">].*/\1/p' "$file" |
      while IFS= read -r include; do
        [[ $include == */* ]] || include="$folder/$include"
        [ -f "$root/$include" ] || continue
        [ "${include%/*}" = "$folder" ] || continue
        target=${include##*/}
        [ "${target%.*}" = "${name%.*}" ] && continue
        printf '%s %s %s\n' "$folder/${name%.*}" "$folder/${target%.*}" "$folder/$name"
      done
  done
done | awk '
  { if (!(($1, $2) in by)) by[$1, $2] = $3 }
  END {
    bad = 0
    for (pair in by) {
      split(pair, ab, SUBSEP)
      if (ab[1] < ab[2] && (ab[2], ab[1]) in by) {
        printf "FAILED: %s and %s include each other: %s includes %s.h, %s includes %s.h\n",
          ab[1], ab[2], by[pair], ab[2], by[ab[2], ab[1]], ab[1]
        bad = 1
      }
    }
    exit bad
  }'
status=$?
[ "$status" -eq 0 ] && echo "include_cycles_test: the file pairs of $* include one way"
exit "$status"
