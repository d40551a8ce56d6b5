#!/usr/bin/env bash
# Opens the editor of the HuevanePS plug-in on an image, for a person (needs a display).
#
#   scripts/edit.sh IMAGE [OUTPUT]
#
# "Apply changes" writes the graded image to OUTPUT (default: NAME-edited.EXT beside IMAGE)
# and records the grade as an action file beside it, OUTPUT's name with .desc, which
# scripts/grade.sh replays on other images:
#
#   scripts/grade.sh OTHER.png NAME-edited.desc
#
# "Cancel changes" or closing the window writes nothing. The editor opens with the grade
# last applied (kept in build/release/edit/). First installs what is missing and builds the
# Release configuration in build/release (HUEVANE_BUILD_DIR overrides the folder).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HUEVANE_BUILD_DIR:-$root/build/release}"

usage() {
  sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
}

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
  usage
  exit 1
fi
image="$1"
[ -f "$image" ] || { echo "edit.sh: no image file $image" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  echo "edit.sh: the editor needs a display (DISPLAY is not set)" >&2
  exit 1
fi
if [ $# -eq 2 ]; then
  output="$2"
else
  dir="$(dirname "$image")"
  name="$(basename "$image")"
  stem="${name%.*}"
  ext="${name##*.}"
  case "${ext,,}" in
    png | tif | tiff) ;;
    *) ext="png" ;;
  esac
  [ "$stem" != "$name" ] || ext="png"
  output="$dir/$stem-edited.$ext"
fi
action="${output%.*}.desc"

bash "$root/scripts/setup-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target huevane-host HuevanePS

# The plug-in's log, configuration and window settings, and the host's session state, live
# in a folder of the editor's own, never the user's.
work="$build/edit"
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME" "$work/state"
log="$work/huevane-host.log"

status=0
"$build/host/huevane-host" --state "$work/state" --record edited -o "$output" \
  run "$build/HuevanePS/HuevanePS.8bf" "$image" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  if grep -q "(cancelled)" "$log"; then
    echo "edit.sh: cancelled, nothing written"
    exit 0
  fi
  echo "edit.sh: huevane-host failed (exit $status):" >&2
  cat "$log" >&2
  echo "plug-in log: $XDG_DATA_HOME/Huevane/ps.log" >&2
  exit 1
fi
cp "$work/state/actions/edited.desc" "$action"
echo "graded image: $(cd "$(dirname "$output")" && pwd)/$(basename "$output")"
echo "recorded grade: $(cd "$(dirname "$action")" && pwd)/$(basename "$action")"
echo "grade other images with: bash scripts/grade.sh IMAGE $action"
