#!/usr/bin/env bash
# Megapixels per second of whole huevane-host runs (process start to written output) on a
# 24-megapixel 16-bit image: 6000 x 4000 RGB colour ramps as an uncompressed TIFF.
#
#   graded  HuevanePS replaying examples/film_stock_01.desc (the "Film Stock 01" preset)
#   floor   the same image through the host's test probe plug-in in its tile mode: the same
#           512 x 512 tile traffic on the same three planes, each tile only copied through
#           (inverted), so reading, delivering, committing and writing the image is all
#           that is measured
#
# Best of BENCH_RUNS runs (default 3). Builds the Release configuration in build/release
# (HUEVANE_BUILD_DIR overrides the folder) first.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${HUEVANE_BUILD_DIR:-$root/build/release}"
runs="${BENCH_RUNS:-3}"

bash "$root/scripts/setup-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target huevane-host HuevanePS make_actions probe_plugin >/dev/null

host="$build/host/huevane-host"
plugin="$build/HuevanePS/HuevanePS.8bf"
probe="$build/tests/host/session/Probe.8bf"
work="$build/bench-host"
mkdir -p "$work"
image="$work/ramps-6000x4000-16.tif"
[ -f "$image" ] || "$build/tools/make_actions" --sample "$image" --size 6000x4000 --depth 16

state="$(mktemp -d)"
# The plug-in's log and configuration stay in the run's own data folder.
export XDG_DATA_HOME="$state/data"
trap 'rm -rf "$state"' EXIT
mkdir -p "$state/actions"
cp "$root/examples/film_stock_01.desc" "$state/actions/grade.desc"

# Best wall time in nanoseconds of `runs` runs of a command.
best_ns() {
  local best=0 start end took i
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    took=$((end - start))
    if [ "$best" -eq 0 ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  echo "$best"
}

report() {  # name, nanoseconds
  awk -v name="$1" -v ns="$2" 'BEGIN { s = ns / 1e9; printf "%-8s %7.2f s  %7.2f MP/s\n", name, s, 24.0 / s }'
}

graded=$(best_ns "$host" --state "$state" --quiet -o "$work/graded.tif" replay "$plugin" "$image" grade)
floor=$(best_ns env PROBE_MODE=tiles PROBE_PLANES=0-2 "$host" --state "$state/probe" --quiet -o "$work/floor.tif" \
  run "$probe" "$image")

echo "6000 x 4000 16-bit RGB (24 megapixels), best of $runs runs of the whole huevane-host process"
report graded "$graded"
report floor "$floor"
