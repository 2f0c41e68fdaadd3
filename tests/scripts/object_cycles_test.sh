#!/usr/bin/env bash
# No two of the given object files use each other's functions: the files of one folder depend
# one way (platform/usb/: the registry makes the libusb backend, which uses the location helpers
# of a file of their own). Weak symbols (inline functions, vtables) belong to no one file.
#   object_cycles_test.sh OBJECT...
set -uo pipefail
command -v nm >/dev/null || { echo "object_cycles_test: nm is missing" >&2; exit 1; }
for object in "$@"; do
  nm --defined-only "$object" | awk -v o="$object" '$2 ~ /^[TDBR]$/ {print "D", o, $3}'
  nm -u "$object" | awk -v o="$object" '{print "U", o, $NF}'
done | awk '
  $1 == "D" { owner[$3] = $2; next }
  { use[++n] = $2; sym[n] = $3 }
  END {
    for (i = 1; i <= n; ++i) {
      b = owner[sym[i]]
      if (b != "" && b != use[i] && !((use[i], b) in edge)) edge[use[i], b] = sym[i]
    }
    bad = 0
    for (pair in edge) {
      split(pair, ab, SUBSEP)
      if (ab[1] < ab[2] && (ab[2], ab[1]) in edge) {
        printf "FAILED: %s and %s use each other: %s and %s\n", ab[1], ab[2], edge[pair], edge[ab[2], ab[1]]
        bad = 1
      }
    }
    exit bad
  }' | c++filt
status=${PIPESTATUS[1]}
[ "$status" -eq 0 ] && echo "object_cycles_test: $# object files, no two use each other"
exit "$status"
