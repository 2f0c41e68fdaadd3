#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing. Run it as root
# (no sudo needed) or as a user who has sudo.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libssl-dev
          libusb-1.0-0-dev umockdev libumockdev-dev libglib2.0-dev
          qt6-base-dev fonts-dejavu-core clang libclang-rt-dev dpkg-dev file python3
          lintian man-db)

echo "Packages needed: ${packages[*]}"
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All of them are installed; nothing to do."
  exit 0
fi

# Whether it can install at all is said before it claims to.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Not root and no sudo: install these as root: ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo -E)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "Installed: ${missing[*]}"
