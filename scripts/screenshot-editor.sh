#!/usr/bin/env bash
# Opens the editor of the HuevanePS plug-in on an image, on a private Xvfb display, and
# saves a screenshot of its window through an editor script; the editor is then cancelled.
#
#   scripts/screenshot-editor.sh IMAGE OUT.png [ACTION]
#   scripts/screenshot-editor.sh [OUT.png]       any dialog program: scripts/screenshot-dialog.sh
#
# IMAGE is a PNG or TIFF; ACTION a recorded action file (.desc, such as
# examples/teal_and_orange.desc) whose grade the editor opens with (default: the default
# grids). SHOT_FRAMES (default 20) frames pass before the screenshot. Uses huevane-host and
# the plug-in of HUEVANE_BUILD_DIR (default build/release), building them when needed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/lib.sh"
build="${HUEVANE_BUILD_DIR:-$root/build/release}"
frames="${SHOT_FRAMES:-20}"

if [ $# -le 1 ]; then
  exec bash "$root/scripts/screenshot-dialog.sh" "$@"
fi
if [ $# -gt 3 ]; then
  sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 1
fi
image="$1"
out="$2"
action="${3:-}"
[ -f "$image" ] || { echo "screenshot-editor.sh: no image file $image" >&2; exit 1; }
[ -z "$action" ] || [ -f "$action" ] || { echo "screenshot-editor.sh: no action file $action" >&2; exit 1; }
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target huevane-host HuevanePS >/dev/null

start_private_run huevane-editor-shot 1600x1200x24 || exit 1

# The plug-in's log, configuration and window settings stay in the run's own folders.
export XDG_DATA_HOME="$work/data"
export LP_NUM_THREADS="${LP_NUM_THREADS:-4}"
mkdir -p "$XDG_DATA_HOME" "$work/state/actions"
printf 'wait %s\nscreenshot %s\ncancel\n' "$frames" "$out" >"$work/script.txt"

host=("$build/host/huevane-host" --state "$work/state" --quiet --editor-script "$work/script.txt")
plugin="$build/HuevanePS/HuevanePS.8bf"
if [ -n "$action" ]; then
  cp "$action" "$work/state/actions/shot.desc"
  cmd=("${host[@]}" --dialog replay "$plugin" "$image" shot)
else
  cmd=("${host[@]}" run "$plugin" "$image")
fi
# The editor is cancelled at the end: the host ends with exit status 6. Any other failure is
# no screenshot run, even when a picture was written.
status=0
"${cmd[@]}" >"$work/host.log" 2>&1 || status=$?
if [ ! -s "$out" ] || { [ "$status" -ne 0 ] && [ "$status" -ne 6 ]; }; then
  echo "screenshot-editor.sh: no screenshot (huevane-host exit $status)" >&2
  cat "$work/host.log" >&2
  [ -f "$XDG_DATA_HOME/Huevane/ps.log" ] && tail -20 "$XDG_DATA_HOME/Huevane/ps.log" >&2
  exit 1
fi
echo "saved $out"
