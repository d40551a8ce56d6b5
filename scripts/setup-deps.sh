#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main command need.
# Idempotent: when everything is present it only runs dpkg queries.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  qtbase5-dev
  libboost-filesystem-dev libboost-dev
  libspdlog-dev libfmt-dev
  libdouble-conversion-dev libfast-float-dev
  liblcms2-dev
  libimgui-dev libglfw3-dev libglew-dev
  libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0
  libglm-dev robin-map-dev libutfcpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libtiff-dev zlib1g-dev
  libgtk-3-dev
  xvfb xauth x11-utils imagemagick
  icc-profiles-free colord-data
  policykit-1 xdg-utils x11-apps
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
