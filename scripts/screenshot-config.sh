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
# The first paint lands when it lands: the picture is taken once it shows more than one colour
# and the next look shows it again (30 s at most; a loaded machine is slow to paint).
shot() {
  if command -v import >/dev/null; then
    import -display "$display" -window "$window" "$1"
  else
    xwd -display "$display" -id "$window" -silent | convert xwd:- "$1"
  fi
}
settled=false
for _ in $(seq 150); do
  if shot "$work/look.png" 2>/dev/null && [ "$(identify -format '%k' "$work/look.png")" -gt 1 ]; then
    if [ -f "$work/last.png" ] && compare -metric AE "$work/last.png" "$work/look.png" null: 2>/dev/null; then
      settled=true
      break
    fi
    mv -f "$work/look.png" "$work/last.png"
  fi
  sleep 0.2
done
if ! $settled; then
  echo "the main window was not painted" >&2
  cat "$work/app.log" >&2
  exit 1
fi
mv -f "$work/look.png" "$out"
echo "saved $out ($(identify -format '%wx%h' "$out"))"
