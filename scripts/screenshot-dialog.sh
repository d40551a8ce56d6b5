#!/usr/bin/env bash
# Runs a dialog on a private Xvfb display and saves a PNG of its window, read back from the
# window's own frame through an input script (no screen grabber involved).
#   scripts/screenshot-dialog.sh [OUTPUT.png]     (default: editor-window.png)
#   HUEVANE_DIALOG_PROGRAM=/path/to/program       (default: huevane-demo-dialog, the first one
#                                                  built under build/)
#   HUEVANE_DIALOG_ARGS="..."                     extra arguments before --script
#   HUEVANE_SCREENSHOT_FRAMES=N                   frames before the picture (default 10)
# The program gets its own data folder, so it never touches the real home. Any program that
# takes "--script FILE" (the grammar of gl/dialog.h) can be photographed this way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
out=${1:-editor-window.png}
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
frames=${HUEVANE_SCREENSHOT_FRAMES:-10}

find_program() {
  local name=$1 candidate
  for candidate in "$root"/build/*/tools/"$name"; do
    if [ -x "$candidate" ]; then echo "$candidate"; return 0; fi
  done
  return 1
}

exe=${HUEVANE_DIALOG_PROGRAM:-}
if [ -z "$exe" ]; then
  exe=$(find_program huevane-demo-dialog) || true
fi
if [ -z "$exe" ] || [ ! -x "$exe" ]; then
  echo "huevane-demo-dialog is not built; build its target or set HUEVANE_DIALOG_PROGRAM" >&2
  exit 1
fi

start_private_run huevane-shot 1280x800x24 || exit 1
display="$DISPLAY"

cat >"$work/shot.txt" <<SCRIPT
# Let the first frames settle (fonts, layout), then read the frame back.
wait $frames
screenshot $out
SCRIPT

mkdir -p "$work/xdg"
# shellcheck disable=SC2086  # the extra arguments are words on purpose
if ! DISPLAY=$display XDG_DATA_HOME="$work/xdg" LP_NUM_THREADS=${LP_NUM_THREADS:-2} ASAN_OPTIONS=detect_leaks=0 \
    "$exe" ${HUEVANE_DIALOG_ARGS:-} --script "$work/shot.txt" >"$work/app.log" 2>&1; then
  echo "the dialog program failed" >&2
  cat "$work/app.log" >&2
  cat "$work/xdg"/Huevane/*.log >&2 2>/dev/null || true
  exit 1
fi
[ -s "$out" ] || { echo "no screenshot was written" >&2; cat "$work/app.log" >&2; exit 1; }
echo "saved $out"
