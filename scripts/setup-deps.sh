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

# One query for all packages: a process per package took seconds on every launch. Its
# status words are read, so in the C locale: never in a desktop's language.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[${name%%:*}]=1
done < <(LC_ALL=C dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

# The package manager's locks. On a first boot the automatic updates hold them for minutes:
# apt-get's own wait (DPkg::Lock::Timeout) covers dpkg's locks but not that of the package
# lists, which `apt-get update` gives up on at once.
APT_LOCKS=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
LOCK_WAIT_SECONDS=${LOCK_WAIT_SECONDS:-1800}

# "PID LOCK" of a process holding one of APT_LOCKS, from the kernel's table of file locks
# (readable without root); nothing when they are all free.
apt_lock_holder() {
  local lock dev ino
  for lock in "${APT_LOCKS[@]}"; do
    [ -e "$lock" ] || continue
    read -r dev ino < <(stat -L -c '%Hd %Ld %i' "$lock" | awk '{ printf "%02x:%02x %s\n", $1, $2, $3 }')
    awk -v want="$dev:$ino" -v lock="$lock" '$2 != "->" && $6 == want { print $5, lock; exit }' /proc/locks
  done | head -n 1
}

# Runs apt-get with ARGS once no other package manager run holds its locks, saying what it
# waits for; a run that starts meanwhile and takes the lock first is waited for too.
apt_get() {
  local deadline=$((SECONDS + LOCK_WAIT_SECONDS)) holder told="" status pid
  while :; do
    while holder=$(apt_lock_holder) && [ -n "$holder" ]; do
      if [ "$holder" != "$told" ]; then
        pid=${holder%% *}
        echo "setup-deps.sh: waiting for another package manager run to finish" \
          "(process $pid, $(cat "/proc/$pid/comm" 2>/dev/null || echo gone), holds ${holder#* })" >&2
        told=$holder
      fi
      if [ $SECONDS -ge $deadline ]; then
        echo "setup-deps.sh: the package manager is still busy after ${LOCK_WAIT_SECONDS}s; run this again later" >&2
        return 1
      fi
      sleep 2
    done
    status=0
    $SUDO apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 1)) "$@" || status=$?
    # apt-get's exit code for a lock taken by another run is that of every failure: ask the
    # lock table whether that was the reason.
    if [ $status -ne 0 ] && [ -n "$(apt_lock_holder)" ] && [ $SECONDS -lt $deadline ]; then continue; fi
    return $status
  done
}

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

install_fonts
