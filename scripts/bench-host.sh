#!/usr/bin/env bash
# Whole huevane-host runs (process start to written output) on a 24-megapixel 16-bit image
# (8-bit with BENCH_DEPTH=8), 6000 x 4000 RGB colour ramps, once as an uncompressed TIFF and
# once as a PNG, side by side with the tool a user would otherwise pick:
#
#   graded  HuevanePS replaying examples/teal_and_orange.desc (the "Teal And Orange" preset)
#   floor   the same image through the host's test probe plug-in in its tile mode: the same
#           512 x 512 tile traffic on the same three planes, each tile only copied through
#           (inverted), so reading, delivering, committing and writing the image is all
#           that is measured
#   ffmpeg  ffmpeg's lut3d filter (trilinear) applying the same grade as a 64-point .cube
#           table, which make_actions exports through the plug-in's own filter run; in and
#           out as RGB of the image's depth (left to itself, ffmpeg would write a 16-bit
#           PNG with 8 bits), with ffmpeg's own encoder settings otherwise
#
# For each: wall time, CPU time (user + system), peak resident memory of the whole process
# and the size of the written file, medians of BENCH_RUNS runs (default 5), and the ratios to ffmpeg. The machine's
# load average is printed with the table, since other work on it moves the figures.
# Builds the Release configuration in build/release (HUEVANE_BUILD_DIR overrides the folder)
# first, and installs ffmpeg when it is missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The timings are read and sorted as numbers: in the C locale, whose numbers have no decimal comma.
export LC_ALL=C
build="${HUEVANE_BUILD_DIR:-$root/build/release}"
runs="${BENCH_RUNS:-5}"
depth="${BENCH_DEPTH:-16}"
[ "$depth" = 8 ] || depth=16

bash "$root/scripts/setup-deps.sh"
if ! command -v ffmpeg >/dev/null || [ ! -x /usr/bin/time ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends ffmpeg time >/dev/null
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target huevane-host HuevanePS make_actions probe_plugin >/dev/null

host="$build/host/huevane-host"
plugin="$build/HuevanePS/HuevanePS.8bf"
probe="$build/tests/host/session/Probe.8bf"
make_actions="$build/tools/make_actions"
work="$build/bench-host"
mkdir -p "$work"
cube="$work/teal-and-orange-64.cube"
for ext in tif png; do
  image="$work/ramps-6000x4000-$depth.$ext"
  [ -f "$image" ] || "$make_actions" --sample "$image" --size 6000x4000 --depth "$depth"
done
[ -f "$cube" ] || "$make_actions" --cube "$cube" --preset "Teal And Orange" --points 64 >"$work/cube.log" 2>&1

state="$(mktemp -d)"
# The plug-in's log and configuration stay in the run's own data folder.
export XDG_DATA_HOME="$state/data"
trap 'rm -rf "$state"' EXIT
mkdir -p "$state/actions"
cp "$root/examples/teal_and_orange.desc" "$state/actions/grade.desc"

# Medians of `runs` runs of a command: "wall_s cpu_s peak_kb".
measure() {
  local i out="$state/time.txt" walls=() cpus=() peaks=()
  for ((i = 0; i < runs; i++)); do
    # The runs' own warnings (the bench keeps no settings file) would break into the table.
    /usr/bin/time -f "%e %U %S %M" -o "$out" "$@" >/dev/null 2>>"$state/runs.log"
    read -r wall user sys peak <"$out"
    walls+=("$wall")
    cpus+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')")
    peaks+=("$peak")
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  echo "$(median "${walls[@]}") $(median "${cpus[@]}") $(median "${peaks[@]}")"
}

decoded_mb=$(awk -v b="$((depth / 8))" 'BEGIN { printf "%.0f", 6000 * 4000 * 3 * b / 1e6 }')
echo "6000 x 4000 $depth-bit RGB (24 megapixels, ${decoded_mb} MB decoded), medians of $runs whole-process runs"
echo "load before: $(uptime | sed 's/.*load average: //')"
printf '%-6s %-7s %8s %8s %9s %9s %9s %9s\n' input run wall cpu peak "wall/ff" "peak/img" "file"
for ext in tif png; do
  image="$work/ramps-6000x4000-$depth.$ext"
  ff_format=rgb48le
  ff_opts=(-pix_fmt rgb48be)
  [ "$ext" = tif ] && ff_opts=(-pix_fmt rgb48le -compression_algo raw)
  if [ "$depth" = 8 ]; then
    ff_format=rgb24
    ff_opts=(-pix_fmt rgb24)
    [ "$ext" = tif ] && ff_opts=(-pix_fmt rgb24 -compression_algo raw)
  fi
  read -r gw gc gp < <(measure "$host" --state "$state" --quiet -o "$work/graded.$ext" replay "$plugin" "$image" grade)
  read -r fw fc fp < <(measure env PROBE_MODE=tiles PROBE_PLANES=0-2 "$host" --state "$state/probe" --quiet \
    -o "$work/floor.$ext" run "$probe" "$image")
  read -r xw xc xp < <(measure ffmpeg -nostdin -v error -y -i "$image" -vf "format=$ff_format,lut3d=file=$cube:interp=trilinear" \
    "${ff_opts[@]}" -frames:v 1 -update 1 "$work/ffmpeg.$ext")
  for row in "graded $gw $gc $gp" "floor $fw $fc $fp" "ffmpeg $xw $xc $xp"; do
    read -r name w c p <<<"$row"
    size=$(stat -c %s "$work/$name.$ext")
    awk -v e="$ext" -v n="$name" -v w="$w" -v c="$c" -v p="$p" -v x="$xw" -v d="$decoded_mb" -v s="$size" 'BEGIN {
      printf "%-6s %-7s %7.2fs %7.2fs %6.0f MB %9.2f %9.2f %6.1f MB\n", e, n, w, c, p * 1.024e-3, w / x, p * 1.024e-3 / d,
        s / 1e6 }'
  done
  awk -v g="$gw" -v f="$fw" 'BEGIN { printf "       plug-in share (graded - floor) %.2f s\n", g - f }'
done
echo "load after: $(uptime | sed 's/.*load average: //')"
