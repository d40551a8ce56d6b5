#!/usr/bin/env bash
# Grades an image through huevane-host and the HuevanePS plug-in.
#
#   scripts/grade.sh                          the project's sample image, graded with the
#                                             example action examples/teal_and_orange.desc
#   scripts/grade.sh IMAGE ACTION [OUTPUT]    your image (PNG, or TIFF) graded with a recorded
#                                             action file (.desc)
#
# Installs what is missing (scripts/setup-deps.sh) and builds the Release configuration in
# build/release (HUEVANE_BUILD_DIR overrides the folder) only when needed. The graded image
# goes to OUTPUT, by default beside IMAGE as NAME-graded with the same extension (PNG for
# other extensions); the sample's goes to build/release/grade/. The plug-in's settings and log
# are the person's, in $XDG_DATA_HOME/Huevane (else ~/.local/share/Huevane); its warnings and
# errors show here, huevane-host's other output goes to huevane-host.log there (when that
# folder is no folder, one line says so and nothing is written). The last line printed says
# where the image went; a first Ctrl-C stops the plug-in, and one line says nothing was written.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/lib.sh"
build="${HUEVANE_BUILD_DIR:-$root/build/release}"

usage() {
  sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
}

case $# in
  0 | 2 | 3) ;;
  *) usage; exit 1 ;;
esac
if [ $# -gt 0 ] && { [ "$1" = "-h" ] || [ "$1" = "--help" ]; }; then
  usage
  exit 0
fi
if [ $# -ge 2 ]; then
  [ -f "$1" ] || { echo "grade.sh: the image file $1 $(not_readable "$1"); nothing was written" >&2; exit 1; }
  [ -f "$2" ] || { echo "grade.sh: the action file $2 $(not_readable "$2"); nothing was written" >&2; exit 1; }
fi

product="$(product_folder)"
make_product_folder "$product" grade.sh || exit 1

ensure_built "$root" "$build" huevane-host HuevanePS make_actions

host="$build/host/huevane-host"
plugin="$build/HuevanePS/HuevanePS.8bf"
work="$build/grade"
mkdir -p "$work"

if [ $# -eq 0 ]; then
  image="$work/sample.png"
  action="$root/examples/teal_and_orange.desc"
  output="$work/sample-teal_and_orange.png"
  "$build/tools/make_actions" --sample "$image"
else
  image="$1"
  action="$2"
  if [ $# -eq 3 ]; then
    output="$3"
  else
    output="$(output_beside "$image" graded)"
  fi
fi

# A state folder of its own: the editor's last grade in the product folder stays as it was.
state="$(mktemp -d)"
trap 'rm -rf "$state"' EXIT
# The action is played from the person's file, so that a message about it names that file.
# The host reads a path as a file when it holds a / or ends in .desc, else as a recorded name.
case "$action" in
  */* | ?*.desc) action_file="$action" ;;
  *) action_file="./$action" ;;
esac

# Standard error (the progress bar, the plug-in's warnings and errors) stays on the terminal;
# standard output goes to the log and is read back for the line that says the image was written.
log="$(host_log_target "$product/huevane-host.log" grade.sh)"
set +e
host_out="$("$host" --state "$state" -o "$output" replay "$plugin" "$image" "$action_file" | tee -- "$log"
  exit "${PIPESTATUS[0]}")"
status=$?
set -e
# A cancel (a Ctrl-C that stopped the plug-in) is told by huevane-host's exit status alone.
if [ "$status" -eq 6 ]; then
  echo "grade.sh: cancelled, no graded image was written" >&2
  exit 1
fi
written=false
printf '%s\n' "$host_out" | grep -Fx -- "wrote $output" >/dev/null && written=true
if [ "$status" -eq 4 ] && $written; then
  # huevane-host has said why; what it could not keep is this script's own.
  echo "grade.sh: warning: the graded image was written; only huevane-host's state of this run was not kept," \
    "in a temporary folder of grade.sh's that is removed anyway" >&2
elif [ "$status" -ne 0 ]; then
  if $written; then
    fate="$output was written"
  else
    fate="no graded image was written"
  fi
  echo "grade.sh: huevane-host failed (exit $status); $fate; $(where_run_logs "$log" "$product")" >&2
  exit 1
fi
echo "plug-in log: $product/ps.log"
echo "graded image: $(cd "$(dirname "$output")" && pwd)/$(basename "$output")"
