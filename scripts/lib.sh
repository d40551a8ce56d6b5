# Helpers the scripts share; sourced by them, never run on its own.

# Starts a private Xvfb of SIZE (WxHxD) that picks a free display number itself, exports
# DISPLAY and sets xvfb_pid; WORK is a folder for its files. Pair with stop_private_xvfb in
# the caller's EXIT trap.
start_private_xvfb() {
  local work=$1 size=${2:-1600x1200x24}
  # -noreset: a connection made while the server resets after its last client left is refused.
  Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  # Tens of seconds at most: a loaded machine may take a while to start it.
  for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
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

# Makes the folder NAME (and those above it) when nothing is there yet. When something else is
# there (a file, a FIFO, a link to nothing, a loop of links) or it cannot be made, it is left
# as it is, this prints why in words that follow NAME on a line ("is not a folder (a FIFO)")
# and returns 1.
make_folder() {
  local name=$1 why
  if [ -L "$name" ] && [ ! -e "$name" ]; then
    if link_end "$name" >/dev/null; then
      echo "leads to $(readlink -m -- "$name"), which is not there"
    else
      echo "is a loop of links, or a chain of more than 40"
    fi
    return 1
  elif [ -e "$name" ] && [ ! -d "$name" ]; then
    if [ -L "$name" ]; then
      echo "leads to $(readlink -f -- "$name"), which is not a folder ($(kind_of "$name"))"
    else
      echo "is not a folder ($(kind_of "$name"))"
    fi
    return 1
  elif ! why="$(mkdir -p -- "$name" 2>&1)"; then
    echo "cannot be made ($(reason_of "$why"))"
    return 1
  fi
}

# Makes the product folder PRODUCT (see product_folder), where the settings, the logs and the
# editor's last grade live; when make_folder cannot, CALLER says why in one line and this
# returns 1.
make_product_folder() {
  local product=$1 caller=$2 why
  why="$(make_folder "$product")" && return 0
  echo "$caller: the product folder $product, where the settings and logs are kept, $why; it is left as it is" \
    "and nothing was written" >&2
  return 1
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

# The end of the chain of links at NAME (NAME itself when it is no link), whether or not
# anything is there; fails for a loop or a chain of more than 40 links, as the system does.
# Decided by test operators alone: no program's words are read, which a person's desktop may
# translate.
link_end() {
  local at=$1 next hops=0
  while [ -L "$at" ]; do
    hops=$((hops + 1))
    [ "$hops" -le 40 ] || return 1
    next="$(readlink -- "$at")"
    case "$next" in
      /*) at=$next ;;
      *) at="$(dirname -- "$at")/$next" ;;
    esac
  done
  printf '%s\n' "$at"
}

# What is at NAME after links, when it is there: "a file", "a folder", "a FIFO", ...
kind_of() {
  local name=$1
  if [ -f "$name" ]; then echo "a file"
  elif [ -d "$name" ]; then echo "a folder"
  elif [ -p "$name" ]; then echo "a FIFO"
  elif [ -S "$name" ]; then echo "a socket"
  elif [ -c "$name" ]; then echo "a character device"
  elif [ -b "$name" ]; then echo "a block device"
  else echo "of an unknown kind"
  fi
}

# Why nothing may be written at NAME, in words that follow NAME on a line ("is not a regular
# file (a FIFO)"); nothing when a file may be written there: a regular file or nothing yet,
# also at the end of links. What is no regular file is never opened: a FIFO would hold the
# writer for good, a folder would take the file inside it. A loop of links is left alone; a
# link to nothing is written through.
write_refusal() {
  local name=$1
  if [ -e "$name" ]; then
    [ -f "$name" ] && return 0
    if [ -L "$name" ]; then
      echo "leads to $(readlink -f -- "$name"), which is not a regular file ($(kind_of "$name"))"
    else
      echo "is not a regular file ($(kind_of "$name"))"
    fi
  elif [ -L "$name" ] && ! link_end "$name" >/dev/null; then
    echo "is a loop of links, or a chain of more than 40"
  fi
}

# Why a file the person names cannot be read, after its name: not there, or no regular file.
not_readable() {
  local why
  why="$(write_refusal "$1")"
  echo "${why:-is not there}"
}

# The reason at the end of a failed command's message ("... : Permission denied").
reason_of() {
  local message=$1
  message="${message%%$'\n'*}"
  printf '%s\n' "${message##*: }"
}

# Puts a copy of SRC at NAME as every output of ours is written: through links, the file at
# the end of the chain replaced beside itself once the copy is whole, keeping its permissions,
# so that a failed copy leaves the old file as it was. When it cannot, prints why (as
# write_refusal words it), leaves NAME as it is and returns 1.
replace_through() {
  local src=$1 name=$2 why target tmp mode
  why="$(write_refusal "$name")"
  if [ -n "$why" ]; then
    echo "$why"
    return 1
  fi
  # A chain of at most 40 links here: a longer one or a loop was refused above.
  target="$(link_end "$name")"
  if ! tmp="$(mktemp -- "$(dirname -- "$target")/.$(basename -- "$target").XXXXXXXX.part" 2>&1)"; then
    echo "cannot be written ($(reason_of "$tmp"))"
    return 1
  fi
  if [ -f "$target" ]; then
    mode="$(stat -c %a -- "$target")"
  else
    mode="$(printf '%o' $((0666 & ~0$(umask))))"
  fi
  if ! why="$({ cat -- "$src" >"$tmp" && chmod -- "$mode" "$tmp" && mv -f -- "$tmp" "$target"; } 2>&1)"; then
    rm -f -- "$tmp"
    echo "cannot be written ($(reason_of "$why"))"
    return 1
  fi
}

# Where huevane-host's output goes: LOG, unless nothing may be written there (see
# write_refusal) or it cannot be opened; then one warning from CALLER and the output is not
# kept. A link is written through, as every output is.
host_log_target() {
  local log=$1 caller=$2 why
  why="$(write_refusal "$log")"
  if [ -z "$why" ] && ! why="$({ : >>"$log"; } 2>&1)"; then
    why="cannot be written ($(reason_of "$why"))"
  fi
  if [ -n "$why" ]; then
    echo "$caller: warning: $log $why; it is left as it is and huevane-host's output is not kept" >&2
    echo /dev/null
  else
    echo "$log"
  fi
}

# Where a failed run's words are, for the scripts' line about it: huevane-host's output in LOG
# (unless it was not kept) and the plug-in's log in the product folder PRODUCT.
where_run_logs() {
  local log=$1 product=$2
  if [ "$log" = /dev/null ]; then
    echo "the plug-in's log is in $product/ps.log"
  else
    echo "its output is in $log, the plug-in's log in $product/ps.log"
  fi
}
