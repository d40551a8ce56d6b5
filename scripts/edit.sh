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
# A name there that is no regular file (a folder, a FIFO) is left as it is, and so is a loop of
# links; a link to a file is written through. When the grade cannot be recorded the image is
# still written, a line says why and the exit status is 1.
#
# "Cancel changes" or closing the window writes nothing. Settings, the window layout, the
# plug-in's log (ps.log) and the grade last applied, which the editor opens with, live in the
# product folder, $XDG_DATA_HOME/Huevane (else ~/.local/share/Huevane); when that is no folder,
# one line says so and nothing is written. The progress bar and
# warnings show here; huevane-host's other output goes to huevane-host.log there. Installs what
# is missing and builds the Release configuration in build/release (HUEVANE_BUILD_DIR overrides
# the folder) only when needed. HUEVANE_EDITOR_SCRIPT=FILE plays FILE in the editor instead of
# waiting for a person (see huevane-host --editor-script).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/lib.sh"
build="${HUEVANE_BUILD_DIR:-$root/build/release}"

usage() {
  sed -n '2,23p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
}

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
  usage
  exit 1
fi
image="$1"
[ -f "$image" ] || { echo "edit.sh: the image file $image $(not_readable "$image"); nothing was written" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  echo "edit.sh: the editor needs a display (DISPLAY is not set); nothing was written" >&2
  exit 1
fi
if [ $# -eq 2 ]; then
  output="$2"
else
  output="$(output_beside "$image" edited)"
fi
action="${output%.*}.desc"

product="$(product_folder)"
make_product_folder "$product" edit.sh || exit 1
state="$product/huevane-host"
if ! why="$(make_folder "$state")"; then
  echo "edit.sh: huevane-host's state folder $state, where the editor's last grade is kept, $why; it is left" \
    "as it is and nothing was written" >&2
  exit 1
fi

ensure_built "$root" "$build" huevane-host HuevanePS

log="$(host_log_target "$product/huevane-host.log" edit.sh)"

options=(--state "$state" --record edited -o "$output")
# Through the pipe below standard error is no terminal: ask for the bar when it goes to one.
[ -t 2 ] && options+=(--progress)
[ -n "${HUEVANE_EDITOR_SCRIPT:-}" ] && options+=(--editor-script "$HUEVANE_EDITOR_SCRIPT")

# Standard error reaches the terminal while the filter runs; standard output goes to the log
# and is read back for the line that says the image was written. A cancel is told by
# huevane-host's exit status alone (6), never by its words: a file name may hold any of them.
set +e
host_out="$("$build/host/huevane-host" "${options[@]}" run "$build/HuevanePS/HuevanePS.8bf" "$image" |
  tee -- "$log"
  exit "${PIPESTATUS[0]}")"
status=$?
set -e
if [ "$status" -eq 6 ]; then
  echo "edit.sh: cancelled, nothing written"
  exit 0
fi
written=false
printf '%s\n' "$host_out" | grep -Fx -- "wrote $output" >/dev/null && written=true
if [ "$status" -ne 0 ] && ! { [ "$status" -eq 4 ] && $written; }; then
  if $written; then
    fate="$output was written, no grade was recorded"
  else
    fate="no graded image was written and no grade recorded"
  fi
  echo "edit.sh: huevane-host failed (exit $status); $fate; $(where_run_logs "$log" "$product")" >&2
  exit 1
fi
echo "graded image: $(cd "$(dirname "$output")" && pwd)/$(basename "$output")"
# The image was written but huevane-host kept nothing of the run (it has said why): the
# recording of an earlier run may still be in the state folder and must not pass for this one.
if [ "$status" -eq 4 ]; then
  echo "edit.sh: the grade was not recorded in $action: huevane-host could not keep it in its state folder" \
    "$state" >&2
  exit 1
fi
if ! why="$(replace_through "$state/actions/edited.desc" "$action")"; then
  echo "edit.sh: $action $why; it is left as it is and the grade was not recorded there" \
    "(it is in $state/actions/edited.desc until the next edit)" >&2
  exit 1
fi
echo "recorded grade: $(cd "$(dirname "$action")" && pwd)/$(basename "$action")"
echo "grade other images with: bash scripts/grade.sh IMAGE $action"
