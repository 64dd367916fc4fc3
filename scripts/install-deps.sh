#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages. Idempotent;
# installs only what is missing. Needs root (or sudo) when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format llvm
  libusb-1.0-0-dev libudev-dev libsystemd-dev umockdev libumockdev-dev libglib2.0-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  lz4 liblz4-dev zlib1g-dev libssl-dev
  qt6-base-dev qt6-base-dev-tools fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
