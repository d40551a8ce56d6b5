# Helpers the scripts share; sourced by them, never run on its own.

# Starts a private Xvfb of SIZE (WxHxD) that picks a free display number itself, exports
# DISPLAY and sets xvfb_pid; WORK is a folder for its files. Pair with stop_private_xvfb in
# the caller's EXIT trap.
start_private_xvfb() {
  local work=$1 size=${2:-1600x1200x24}
  # -noreset: a connection made while the server resets after its last client left is refused.
  Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  if [ ! -s "$work/display" ]; then
    echo "Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
}

stop_private_xvfb() {
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}

# A private run: a fresh folder in $work (below /tmp, named PREFIX-…) and a private Xvfb of
# SIZE, both removed when the script exits.
start_private_run() {
  local prefix=$1 size=${2:-1600x1200x24}
  work="$(mktemp -d "/tmp/$prefix-XXXXXX")"
  trap 'stop_private_xvfb; rm -rf "$work"' EXIT
  start_private_xvfb "$work" "$size"
}

# NAME-SUFFIX.EXT beside IMAGE: PNG and TIFF keep their extension, anything else becomes PNG.
output_beside() {
  local image=$1 suffix=$2 dir name stem ext
  dir="$(dirname "$image")"
  name="$(basename "$image")"
  stem="${name%.*}"
  ext="${name##*.}"
  case "${ext,,}" in
    png | tif | tiff) ;;
    *) ext="png" ;;
  esac
  [ "$stem" != "$name" ] || ext="png"
  printf '%s/%s-%s.%s\n' "$dir" "$stem" "$suffix" "$ext"
}

# The product folder of a person's runs: $XDG_DATA_HOME/Huevane, else ~/.local/share/Huevane.
# A relative XDG_DATA_HOME is ignored, as the programs ignore it.
product_folder() {
  local base=${XDG_DATA_HOME:-}
  case "$base" in
    /*) ;;
    *) base="$HOME/.local/share" ;;
  esac
  printf '%s/Huevane\n' "$base"
}

# Makes TARGETS of the Release configuration in BUILD up to date, installing what is missing
# first. On a built tree this costs one dpkg query and one ninja run that finds nothing to do:
# configuring runs only for a new folder, CMake again and the compiler only when something
# changed. (A dry run cannot tell: it always counts the check of the globbed source folders as
# work.)
ensure_built() {
  local root=$1 build=$2
  shift 2
  bash "$root/scripts/setup-deps.sh"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  ninja -C "$build" "$@" |
    sed -e '/^ninja: Entering directory/d' -e '/Re-checking globbed directories/d' -e '/^ninja: no work to do/d'
}

# Where huevane-host's output goes: LOG, unless something there is no regular file (a FIFO
# would hold the run for good, a folder would fail it); then one warning from CALLER and the
# output is not kept. A link is written through, as every output is.
host_log_target() {
  local log=$1 caller=$2
  if [ -e "$log" ] && [ ! -f "$log" ]; then
    echo "$caller: warning: $log is not a regular file; it is left as it is and huevane-host's output is not kept" >&2
    echo /dev/null
  else
    echo "$log"
  fi
}
