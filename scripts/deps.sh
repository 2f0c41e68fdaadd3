#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing. Run it as root
# (no sudo needed) or as a user who has sudo.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libssl-dev
          libusb-1.0-0-dev umockdev libumockdev-dev libglib2.0-dev
          qt6-base-dev fonts-dejavu-core clang libclang-rt-dev)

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

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
elif command -v sudo >/dev/null 2>&1; then
  sudo -E apt-get update -qq
  sudo -E apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Not root and no sudo: install these as root: ${missing[*]}" >&2
  exit 1
fi
echo "Installed: ${missing[*]}"
