#!/bin/sh
# Runs a program with the umockdev preload. The preload comes before the AddressSanitizer runtime
# in a sanitizer build; ASan's link-order check would refuse that, although the two get along.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
exec umockdev-wrapper "$@"
