#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Quick when all are present:
# the package lists are only updated when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev
  clang-format
  qt6-base-dev libgl-dev
  nlohmann-json3-dev nettle-dev jq
  fusefat dosfstools
  xvfb xauth fonts-dejavu-core fonts-dejavu-extra fonts-liberation
  clang libclang-rt-14-dev
  patchelf desktop-file-utils
  ansible-core ansible-lint openssh-server openssh-client
  strace python3
  libxml2-utils pkexec polkitd dbus weston qt6-wayland xdotool
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
