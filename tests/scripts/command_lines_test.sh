#!/usr/bin/env bash
# The scripts and the PD image maker refuse what they do not know, with their usage, before they
# do any work (no package check, no build, no file written).
#   command_lines_test.sh ROOT MAKE_PD_IMAGE
set -uo pipefail
root=$1 make_image=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
work=$tmp/work
mkdir "$work" "$tmp/bin"
# A script that got past its arguments stops at once here instead of installing or building.
for tool in dpkg-query apt-get sudo cmake ctest; do
  printf '#!/bin/sh\necho "reached %s"\nexit 97\n' "$tool" >"$tmp/bin/$tool"
  chmod +x "$tmp/bin/$tool"
done
export PATH=$tmp/bin:$PATH
failed=0

# expect CODE TEXT -- COMMAND...: COMMAND exits with CODE and its output (both streams) holds
# TEXT; it never reached the package check.
expect() {
  local code=$1 text=$2
  shift 3
  local out rc=0
  out=$(cd "$work" && "$@" 2>&1) || rc=$?
  if [ "$rc" -ne "$code" ] || ! grep -qF -- "$text" <<<"$out" || grep -qE "Packages needed|^reached" <<<"$out"; then
    echo "FAILED: $* gave $rc (want $code and \"$text\"):"
    echo "$out"
    failed=1
  fi
}

expect 2 "scripts/test.sh: unknown arguments: --sanitise" -- "$root/scripts/test.sh" --sanitise
expect 2 "  scripts/test.sh --sanitize   AddressSanitizer" -- "$root/scripts/test.sh" --sanitise
expect 2 "scripts/test.sh: unknown arguments: --sanitize --level-f0" -- "$root/scripts/test.sh" --sanitize --level-f0
expect 0 "  scripts/test.sh --level-f0" -- "$root/scripts/test.sh" --help
expect 2 "no fuzz target pd_file_chek; the targets are:" -- "$root/scripts/fuzz.sh" pd_file_chek
expect 2 "no fuzz target --smok; the targets are:" -- "$root/scripts/fuzz.sh" --smok

# deps.sh as a user without sudo, every package missing: it says it cannot before it claims to
# install anything.
mkdir "$tmp/nosudo"
printf '#!/bin/sh\necho 1000\n' >"$tmp/nosudo/id"
cp "$tmp/bin/dpkg-query" "$tmp/nosudo/"
chmod +x "$tmp/nosudo/id"
ln -s "$(command -v grep)" "$tmp/nosudo/grep"
out=$(PATH=$tmp/nosudo /bin/bash "$root/scripts/deps.sh" 2>&1) && rc=0 || rc=$?
if [ "$rc" -ne 1 ] || ! grep -q "^Not root and no sudo: install these as root: cmake " <<<"$out" ||
   grep -qE "^Installing|^reached" <<<"$out"; then
  echo "FAILED: deps.sh without root and sudo gave $rc:"
  echo "$out"
  failed=1
fi

usage="usage: kestrivon-make-pd-image OUT [VERSION] [unlock]"
expect 0 "1.2.3 shows as 09.01.02.03" -- "$make_image" --help
expect 2 "unknown option: --verbose" -- "$make_image" --verbose
expect 2 "$usage" -- "$make_image" --verbose
expect 2 "unknown option: -x" -- "$make_image" out.bin 1.2.3 -x
expect 2 "$usage" -- "$make_image"
expect 2 "bad version: 1.2" -- "$make_image" out.bin 1.2
leftover=$(ls -A "$work")
if [ -n "$leftover" ]; then
  echo "FAILED: a refused or help run wrote files: $leftover"
  failed=1
fi
expect 0 "" -- "$make_image" fw.bin 1.2.4 unlock
if [ "$(stat -c %s "$work/fw.bin" 2>/dev/null)" != 32768 ]; then
  echo "FAILED: the image maker did not write a 32 KB fw.bin"
  failed=1
fi
exit $failed
