#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs what is missing, builds the
# sanitizer configurations and runs every test, then the fuzz targets for a bounded time.
#   FUZZ_SECONDS  seconds per fuzz target (default 20)
#   JOBS          parallel build and test jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/setup-deps.sh

JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
BUILD=${BUILD_ROOT:-$ROOT/build}
mkdir -p "$BUILD"
# Line tables only: sanitizer reports keep file and line, and the three build trees take about
# half the space full debug information would (each test binary links the whole stack).
DEBUG_FLAGS="-O1 -g1"
echo "== free space for $BUILD: $(df -h --output=avail "$BUILD" | tail -n 1 | tr -d ' ')"

# No test may touch a real home.
XDG_DATA_HOME=$(mktemp -d /tmp/huevane-xdg-XXXXXX)
export XDG_DATA_HOME
# Mesa's drivers keep allocations for the life of the process; those are not ours.
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$ROOT/tests/tsan.supp"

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

echo "== ASan + UBSan build"
cmake -S . -B "$BUILD/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$DEBUG_FLAGS" \
  -DHUEVANE_SANITIZE=ON -DHUEVANE_BENCH=OFF >/dev/null
cmake --build "$BUILD/asan" -j "$JOBS"
run_ctest "$BUILD/asan"

echo "== ThreadSanitizer build (tests labelled tsan)"
cmake -S . -B "$BUILD/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$DEBUG_FLAGS" \
  -DHUEVANE_TSAN=ON -DHUEVANE_BENCH=OFF >/dev/null
cmake --build "$BUILD/tsan" -j "$JOBS" --target huevane_tsan_tests
if [ -n "$(ctest --test-dir "$BUILD/tsan" -N -L tsan | grep -E '^ *Test +#' || true)" ]; then
  run_ctest "$BUILD/tsan" -L tsan
fi

echo "== Fuzz targets (clang libFuzzer, ${FUZZ_SECONDS}s each)"
CC=clang CXX=clang++ cmake -S . -B "$BUILD/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="$DEBUG_FLAGS" -DHUEVANE_FUZZ=ON >/dev/null
cmake --build "$BUILD/fuzz" -j "$JOBS" --target huevane_fuzz_targets
for f in "$BUILD"/fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$ROOT/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "-- $name"
  if "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=4096 -timeout=20 -print_final_stats=1 \
       -artifact_prefix="$work/" "$work" >"$work.log" 2>&1; then
    passed=$((passed + 1))
    grep -aE 'stat::number_of_executed_units' "$work.log" || true
  else
    failed=$((failed + 1))
    tail -n 60 "$work.log"
  fi
  rm -rf "$work" "$work.log"
done

echo
echo "all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
