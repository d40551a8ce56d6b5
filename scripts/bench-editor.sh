#!/usr/bin/env bash
# The editor's frame time during a scripted drag over the preview of a 24-megapixel image in
# a 1,024 x 576 window (median and 95th percentile over 300 frames), on a private Xvfb
# display with llvmpipe on LP_NUM_THREADS cores (default: all). Builds bench_editor in the
# Release configuration in build/release (HUEVANE_BUILD_DIR overrides the folder) first.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/lib.sh"
build="${HUEVANE_BUILD_DIR:-$root/build/release}"

bash "$root/scripts/setup-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHUEVANE_BENCH=ON >/dev/null
cmake --build "$build" --target bench_editor >/dev/null

start_private_run huevane-bench-editor 1600x1200x24 || exit 1
# The editor's configuration and window settings stay in the run's own folder.
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME"

"$build/bench/editor/bench_editor" "$@"
