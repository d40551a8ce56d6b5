#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main command need.
# Idempotent: when everything is present it only runs one dpkg query and file checks.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  qtbase5-dev
  libboost-filesystem-dev libboost-dev
  libspdlog-dev libfmt-dev
  libdouble-conversion-dev libfast-float-dev
  liblcms2-dev
  libimgui-dev libglew-dev fonts-liberation2
  libx11-dev libxtst-dev
  libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0
  libglm-dev robin-map-dev libutfcpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libtiff-dev zlib1g-dev
  libgtk-3-dev
  xvfb xauth x11-utils imagemagick
  icc-profiles-free colord-data
  policykit-1 xdg-utils x11-apps
)

# The icon face comes from npm, pinned by resources/fonts/package-lock.json.
install_fonts() {
  local dir=resources/fonts
  if [ ! -f "$dir/node_modules/@fortawesome/fontawesome-free/webfonts/fa-solid-900.ttf" ] ||
     [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    if ! command -v npm >/dev/null; then
      echo "npm is needed to install the icon face (resources/fonts)" >&2
      return 1
    fi
    echo "Installing the icon face (npm ci in $dir)" >&2
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
  fi
}
cd "$(dirname "$0")/.."

# One query for all packages: a process per package took seconds on every launch.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[${name%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

install_fonts
