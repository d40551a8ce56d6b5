#!/usr/bin/env bash
# Runs HuevaneConfig on a private Xvfb display and saves a PNG of its main window.
#   scripts/screenshot-config.sh [OUTPUT.png]          (default: config-window.png)
#   HUEVANE_CONFIG=/path/to/HuevaneConfig               (default: the first one built under build/)
# The program gets its own data and temporary folders, so it neither touches the real log
# folder nor meets a copy of itself that is already running.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
out=${1:-config-window.png}

exe=${HUEVANE_CONFIG:-}
if [ -z "$exe" ]; then
  for candidate in "$root"/build/*/HuevaneConfig/HuevaneConfig; do
    if [ -x "$candidate" ]; then exe=$candidate; break; fi
  done
fi
if [ -z "$exe" ] || [ ! -x "$exe" ]; then
  echo "HuevaneConfig is not built; build the HuevaneConfig target or set HUEVANE_CONFIG" >&2
  exit 1
fi

work=$(mktemp -d /tmp/huevane-shot-XXXXXX)
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  stop_private_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

start_private_xvfb "$work" 640x480x24 || exit 1
display="$DISPLAY"

mkdir -p "$work/xdg"
DISPLAY=$display XDG_DATA_HOME="$work/xdg" TMPDIR="$work" QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 \
  "$exe" >"$work/app.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 300); do
  window=$(xwininfo -display "$display" -root -tree 2>/dev/null | awk '/"Huevane Config v/ { print $1; exit }')
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "the main window did not appear" >&2
  cat "$work/app.log" >&2
  exit 1
fi
sleep 1  # let the first paint land

if command -v import >/dev/null; then
  import -display "$display" -window "$window" "$out"
else
  xwd -display "$display" -id "$window" -silent | convert xwd:- "$out"
fi
echo "saved $out ($(identify -format '%wx%h' "$out"))"
