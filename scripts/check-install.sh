#!/usr/bin/env bash
# CI: installs the build into a staging folder as the package lays it out (prefix /usr), checks
# every file and its mode, runs the installed console on a station folder given with /PATH (a
# simulated device, updated), and builds the .deb and checks its files and dependencies, its
# manual pages (man finds them by name) and lintian's verdict: any error or warning fails.
#   scripts/check-install.sh      builds what it installs in build/ first
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

"$root/scripts/deps.sh" >/dev/null
flags=()
if [ -n "${CI:-}" ]; then
  flags+=(-DKESTRIVON_WERROR=ON)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build build ${KESTRIVON_JOBS:+--parallel "$KESTRIVON_JOBS"} \
  --target kestrivon-console kestrivon-dialog kestrivon-make-pd-image kestrivon_package_docs >/dev/null

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() {
  echo "check-install: $*" >&2
  exit 1
}

mkdir "$stage/root"
DESTDIR=$stage/root cmake --install build --prefix /usr >/dev/null
expected="755 usr/bin/kestrivon-console
755 usr/bin/kestrivon-dialog
755 usr/bin/kestrivon-make-pd-image
644 usr/lib/udev/rules.d/70-kestrivon.rules
644 usr/share/doc/kestrivon-tools/changelog.gz
644 usr/share/doc/kestrivon-tools/copyright
644 usr/share/man/man1/kestrivon-console.1.gz
644 usr/share/man/man1/kestrivon-dialog.1.gz
644 usr/share/man/man1/kestrivon-make-pd-image.1.gz"
installed=$(cd "$stage/root" && find . ! -type d -printf '%m %P\n' | LC_ALL=C sort -k2)
[ "$installed" = "$expected" ] || fail "installed files differ from the expected ones:
$installed"
cmp -s packaging/udev/70-kestrivon.rules "$stage/root/usr/lib/udev/rules.d/70-kestrivon.rules" ||
  fail "the installed udev rule is not packaging/udev/70-kestrivon.rules"
bin=$stage/root/usr/bin
"$bin/kestrivon-make-pd-image" --help | grep -q '^usage: kestrivon-make-pd-image' ||
  fail "the installed kestrivon-make-pd-image does not show its usage"

# A station: a folder with Setting.ini and the files, the program installed elsewhere.
. "$root/scripts/demo-setup.sh"
station=$stage/station
demo_setup "$station" "$bin/kestrivon-console" >/dev/null
rm "$station/kestrivon-console"
echo "OutputResult=1" >>"$station/Setting.ini"
code=0
(cd / && KESTRIVON_SIM=$station/sim.ini "$bin/kestrivon-console" /PATH "$station") >"$stage/run.out" 2>&1 || code=$?
[ "$code" -eq 1 ] || fail "the installed console with /PATH ended with $code:
$(cat "$stage/run.out")"
size=$(stat -c %s "$station/fw.bin")
for copy in 0x20000 0x28000; do
  cmp -s -n "$size" -i "0:$((copy))" "$station/fw.bin" "$station/device1.bin" ||
    fail "the flash copy at $copy does not hold the new firmware"
done
[ "$(cat "$station/Result.txt")" = 0x00000001 ] || fail "Result.txt in the station folder is not 0x00000001"
[ "$(ls "$bin" | wc -l)" -eq 3 ] || fail "the console wrote into its own folder: $(ls "$bin")"

# The package: the same files, and the libraries and fonts it needs.
(cd build && cpack -B "$stage/pkg" >/dev/null 2>&1) || fail "cpack failed"
debs=("$stage"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
packaged=$(dpkg-deb -c "${debs[0]}" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | LC_ALL=C sort)
[ "$packaged" = "$(cut -d' ' -f2 <<<"$installed")" ] || fail "the .deb holds other files:
$packaged"
depends=$(dpkg-deb -f "${debs[0]}" Depends)
names=$(sed 's/, /\n/g' <<<"$depends" | cut -d' ' -f1)
for need in libqt6widgets6 libusb-1.0-0 libssl3 libstdc++6 fonts-dejavu-core; do
  grep -qxF "$need" <<<"$names" || fail "the .deb does not depend on $need: $depends"
done
# What the package puts on a machine: man finds each page by its name there.
mkdir "$stage/deb"
dpkg-deb -x "${debs[0]}" "$stage/deb"
for page in kestrivon-console kestrivon-dialog kestrivon-make-pd-image; do
  gzip -t "$stage/deb/usr/share/man/man1/$page.1.gz" || fail "the manual page of $page is not gzip"
  shown=$(MANPATH=$stage/deb/usr/share/man MANWIDTH=80 man "$page" 2>&1) || fail "man $page failed: $shown"
  grep -q "^NAME" <<<"$shown" && grep -qE "^ +$page +- " <<<"$shown" || fail "man $page shows no NAME line:
$shown"
done
# The hardening of the installed programs, and every other check of Debian's package checker.
lintian_out=$(lintian --fail-on error,warning --display-info --tag-display-limit 0 "${debs[0]}" 2>&1) ||
  fail "lintian finds errors or warnings in $(basename "${debs[0]}"):
$lintian_out"
lintian_out=$(grep -v '^running with root privileges' <<<"$lintian_out" || true)
echo "check-install: lintian: ${lintian_out:-no tags}"

echo "check-install: $(wc -l <<<"$installed") files installed and packaged in $(basename "${debs[0]}");" \
  "the installed console updated a station folder given with /PATH"
echo "check-install: Depends: $depends"
