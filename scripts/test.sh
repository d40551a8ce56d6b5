#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs what is missing, builds the
# sanitizer configurations and runs every test, then the fuzz targets for a bounded time, then
# the Release build's main path: the main command on the sample image and one editor run.
#   scripts/test.sh [SECTION...]   asan, tsan, fuzz, release (default: all, in that order)
#   FUZZ_SECONDS  seconds per fuzz target (default 20)
#   JOBS          parallel build and test jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/setup-deps.sh

SECTIONS=${*:-asan tsan fuzz release}
for section in $SECTIONS; do
  case $section in
    asan | tsan | fuzz | release) ;;
    *) echo "test.sh: unknown section $section (asan, tsan, fuzz, release)" >&2; exit 2 ;;
  esac
done
wanted() { [[ " $SECTIONS " == *" $1 "* ]]; }

JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
BUILD=${BUILD_ROOT:-$ROOT/build}
mkdir -p "$BUILD"
# Line tables only: sanitizer reports keep file and line, and the three build trees take about
# half the space full debug information would (each test binary links the whole stack).
# The sanitizer builds compile at -Og: under ASan it takes about 40 % less time than -O1, and
# the tests take as long (their time goes to the GL driver, the kernel and the sanitizers'
# runtime). The fuzz targets keep -O1: their executions per second are what they find with.
DEBUG_FLAGS="-Og -g1"
FUZZ_FLAGS="-O1 -g1"
echo "== free space for $BUILD: $(df -h --output=avail "$BUILD" | tail -n 1 | tr -d ' ')"

# No test may touch a real home.
XDG_DATA_HOME=$(mktemp -d /tmp/huevane-xdg-XXXXXX)
export XDG_DATA_HOME
# The tests' sanitizer options are the test main's own (tests/support/test_main.cpp), so this
# command and a person's ctest run the same.

XVFB_PID=""
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$XDG_DATA_HOME"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do
    if [ ! -e /tmp/.X11-unix/X$n ] && [ ! -e /tmp/.X$n-lock ]; then
      # -noreset: without it the server resets whenever its last client leaves, and a test
      # process connecting during that reset is refused; tests come and go all the time.
      Xvfb :$n -screen 0 1600x1200x24 -nolisten tcp -noreset >/dev/null 2>&1 &
      XVFB_PID=$!
      export DISPLAY=:$n
      break
    fi
  done
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X${DISPLAY#:} ] && break; sleep 0.1; done
fi

passed=0
failed=0
count_ctest() {
  # ctest's summary: "NN% tests passed, F tests failed out of T"
  local log=$1 line t f
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -z "$line" ]; then failed=$((failed + 1)); return; fi
  t=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  f=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + t - f))
  failed=$((failed + f))
}

run_ctest() {
  local dir=$1; shift
  local log
  log=$(mktemp)
  set +e
  ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --timeout 600 "$@" 2>&1 | tee "$log"
  set -e
  count_ctest "$log"
  rm -f "$log"
}

# How long a step took, on the log: "-- NAME: M min S s".
step_start=$SECONDS
step_done() {
  local t=$((SECONDS - step_start))
  echo "-- $1: $((t / 60)) min $((t % 60)) s"
  step_start=$SECONDS
}

if wanted asan; then
  step_start=$SECONDS
  echo "== ASan + UBSan build"
  cmake -S . -B "$BUILD/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$DEBUG_FLAGS" \
    -DHUEVANE_SANITIZE=ON -DHUEVANE_BENCH=OFF >/dev/null
  cmake --build "$BUILD/asan" -j "$JOBS"
  step_done "ASan + UBSan build"
  run_ctest "$BUILD/asan"
  step_done "ASan + UBSan tests"
fi

if wanted tsan; then
  step_start=$SECONDS
  echo "== ThreadSanitizer build (tests labelled tsan)"
  cmake -S . -B "$BUILD/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$DEBUG_FLAGS" \
    -DHUEVANE_TSAN=ON -DHUEVANE_BENCH=OFF >/dev/null
  cmake --build "$BUILD/tsan" -j "$JOBS" --target huevane_tsan_tests
  step_done "ThreadSanitizer build"
  if [ -n "$(ctest --test-dir "$BUILD/tsan" -N -L tsan | grep -E '^ *Test +#' || true)" ]; then
    run_ctest "$BUILD/tsan" -L tsan
  fi
  step_done "ThreadSanitizer tests"
fi

if wanted fuzz; then
  step_start=$SECONDS
  echo "== Fuzz targets (clang libFuzzer, ${FUZZ_SECONDS}s each)"
  CC=clang CXX=clang++ cmake -S . -B "$BUILD/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="$FUZZ_FLAGS" -DHUEVANE_FUZZ=ON >/dev/null
  cmake --build "$BUILD/fuzz" -j "$JOBS" --target huevane_fuzz_targets
  step_done "fuzz build"
  # The fuzz targets have no test main: they run with the tests' sanitizer options from here.
  export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  # Each target runs for a set time on one core: JOBS of them at once, reported in order.
  fuzz_one() {
    local f=$1 work=$2 corpus
    corpus="$ROOT/fuzz/corpus/$(basename "$f" | sed 's/^fuzz_//')"
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work/in"/ 2>/dev/null || true
    if "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=4096 -timeout=20 -print_final_stats=1 \
         -artifact_prefix="$work/" "$work/in" >"$work/log" 2>&1; then
      echo 0 >"$work/status"
    else
      echo $? >"$work/status"
    fi
  }
  # Counted by process id: the Xvfb started above is a job of this shell too.
  fuzz_running() {
    local p n=0
    for p in "${fuzz_pids[@]}"; do kill -0 "$p" 2>/dev/null && n=$((n + 1)); done
    echo "$n"
  }
  fuzz_works=()
  fuzz_pids=()
  for f in "$BUILD"/fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    while [ "$(fuzz_running)" -ge "$JOBS" ]; do sleep 1; done
    work=$(mktemp -d)
    mkdir "$work/in"
    echo "$f" >"$work/target"
    fuzz_works+=("$work")
    fuzz_one "$f" "$work" &
    fuzz_pids+=($!)
  done
  [ ${#fuzz_pids[@]} -eq 0 ] || wait "${fuzz_pids[@]}" || true
  for work in "${fuzz_works[@]}"; do
    echo "-- $(basename "$(cat "$work/target")")"
    if [ "$(cat "$work/status" 2>/dev/null)" = 0 ]; then
      passed=$((passed + 1))
      grep -aE 'stat::number_of_executed_units' "$work/log" || true
    else
      failed=$((failed + 1))
      tail -n 60 "$work/log"
    fi
    rm -rf "$work"
  done
  step_done "fuzz runs"
fi

# One check of the Release section: its name, then the command; counted like a test.
release_check() {
  local name=$1; shift
  if "$@"; then
    echo "-- $name: passed"
    passed=$((passed + 1))
  else
    echo "-- $name: FAILED"
    failed=$((failed + 1))
  fi
}

# Two images of the same size whose pixels differ in N places: "N" (a whole number); fails
# when they cannot be compared.
differing_pixels() {
  local n
  [ "$(identify -format '%w %h' "$1")" = "$(identify -format '%w %h' "$2")" ] || return 1
  # The count is read: in the C locale, whose numbers have no decimal comma.
  n=$(LC_ALL=C compare -metric AE "$1" "$2" null: 2>&1 >/dev/null) || [ $? -eq 1 ] || return 1
  awk -v n="$n" 'BEGIN { if (n !~ /^[0-9.e+]+$/) exit 1; printf "%d\n", n }'
}

# The README's main command with no arguments: the sample image graded with the example
# action. An ordinary run prints nothing on standard error, and the image it names exists and
# is graded (differs from the sample).
release_grade() {
  local work=$1 build=$2 out graded n
  if ! HUEVANE_BUILD_DIR="$build" bash scripts/grade.sh >"$work/grade.out" 2>"$work/grade.err"; then
    cat "$work/grade.out" "$work/grade.err"
    return 1
  fi
  if [ -s "$work/grade.err" ]; then
    echo "printed on standard error:"
    cat "$work/grade.err"
    return 1
  fi
  out=$(tail -n 1 "$work/grade.out")
  graded=${out#graded image: }
  if [ "$graded" = "$out" ] || [ ! -f "$graded" ]; then
    echo "no graded image named: $out"
    return 1
  fi
  n=$(differing_pixels "$build/grade/sample.png" "$graded") || { echo "cannot compare with the sample"; return 1; }
  [ "$n" -gt 0 ] || { echo "the graded image is the sample unchanged"; return 1; }
}

# One editor run through scripts/edit.sh on a display of its own: a grid point dragged, Apply.
# The written image is graded, and the recorded grade replayed by the main command on the
# same image gives the same pixels.
release_edit() {
  local work=$1 build=$2 n status=0
  (
    . scripts/lib.sh
    trap stop_private_xvfb EXIT
    start_private_xvfb "$work" 1280x800x24
    printf 'wait 5\ndrag @point:0:30 +30,+20\nwait 4\nexpect point-moved:0:30 1\napply\n' >"$work/drag.txt"
    HUEVANE_EDITOR_SCRIPT="$work/drag.txt" HUEVANE_BUILD_DIR="$build" \
      bash scripts/edit.sh "$build/grade/sample.png" "$work/edited.png" >"$work/edit.out" 2>&1
  ) || status=$?
  if [ "$status" -ne 0 ] || [ ! -f "$work/edited.png" ] || [ ! -f "$work/edited.desc" ]; then
    echo "edit.sh exited $status"
    cat "$work/edit.out"
    return 1
  fi
  n=$(differing_pixels "$build/grade/sample.png" "$work/edited.png") || { echo "cannot compare with the sample"; return 1; }
  [ "$n" -gt 0 ] || { echo "the edited image is the sample unchanged"; return 1; }
  if ! HUEVANE_BUILD_DIR="$build" bash scripts/grade.sh "$build/grade/sample.png" "$work/edited.desc" \
       "$work/replayed.png" >"$work/replay.out" 2>&1; then
    cat "$work/replay.out"
    return 1
  fi
  n=$(differing_pixels "$work/edited.png" "$work/replayed.png") || { echo "cannot compare with the replay"; return 1; }
  [ "$n" -eq 0 ] || { echo "the replayed grade differs from the edited image in $n pixels"; return 1; }
}

if wanted release; then
  echo "== Release build: the main command and an editor run"
  cmake -S . -B "$BUILD/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  step_start=$SECONDS
  cmake --build "$BUILD/release" -j "$JOBS" --target huevane-host HuevanePS make_actions
  step_done "Release build"
  release_work=$(mktemp -d /tmp/huevane-release-XXXXXX)
  release_check "main command on the sample image" release_grade "$release_work" "$BUILD/release"
  release_check "editor run: a drag, Apply" release_edit "$release_work" "$BUILD/release"
  rm -rf "$release_work"
fi

echo
echo "-- whole run: $((SECONDS / 60)) min $((SECONDS % 60)) s"
echo "all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
