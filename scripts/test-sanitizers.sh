#!/bin/sh
# Sanitizer stage of the tests: the whole test suite built with clang under
# AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer in
# build-asan/, a few valgrind runs of the normal build's programs, then every
# fuzz target built in build-fuzz/ and run for a short bounded time from a
# copy of its seed corpus (so the repository stays clean).
#   FUZZ_SECONDS  seconds per fuzz target (default 30; 0 skips fuzzing)
set -eu
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${FUZZ_SECONDS:-30}

# Sanitizer reports end the process with a failure; leaks are errors.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

echo "== Test suite under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DOSTREL_SANITIZE=ON >/dev/null
ninja -C build-asan
# Sanitized programs are several times slower: allow each test more time.
ctest --test-dir build-asan --output-on-failure -j2 --timeout 900

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-sanitizers.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# One program run under valgrind: a memory error or a definite or indirect
# leak fails the stage; the program's own status is expected to be $1.
vg() {
  expected=$1
  shift
  status=0
  valgrind -q --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --error-exitcode=99 "$@" \
    >"$work/vg.out" 2>"$work/vg.err" || status=$?
  if [ "$status" -ne "$expected" ]; then
    cat "$work/vg.err"
    echo "valgrind: status $status, expected $expected: $*"
    exit 1
  fi
}

if command -v valgrind >/dev/null 2>&1 && [ -x build/filter/rasterfilter ]; then
  echo "== valgrind: normal and failing runs of the programs (build/)"
  root="$work/printers"
  mkdir -p "$root/LX6000/inf" "$work/tmp"
  cp models/LX6000/inf/* "$root/LX6000/inf/"
  printf 'LX6000 paperinf 600dpi RGB\nA4: 40 20\n' >"$work/paperinf"
  { cat models/LX6000/inf/zvLX6000rc; printf 'Copies=2\nZVDuplex=DuplexNoTumble\n'; } >"$work/rc"
  { printf 'P6\n40 20\n255\n'; head -c 2400 /dev/urandom; printf 'P6\n40 20\n255\n'; head -c 2400 /dev/zero; } \
    >"$work/pages.ppm"
  filter="build/filter/rasterfilter"
  export OSTREL_PRINTERS_DIR="$root"
  TMPDIR="$work/tmp" vg 0 "$filter" -pi "$work/paperinf" -rc "$work/rc" "$work/pages.ppm"
  vg 0 "$filter" -pi "$work/paperinf" -rc "$work/rc" "$work/pages.ppm"
  vg 1 "$filter" -pi "$work/paperinf" -rc "$work/missing-rc" "$work/pages.ppm"
  vg 1 "$filter" -pi "$work/paperinf" -rc "$work/rc" /dev/null
  vg 2 "$filter"
  printf '[\n' >"$work/bad-rc"
  vg 5 "$filter" -pi "$work/paperinf" -rc "$work/bad-rc" "$work/pages.ppm"
  printf 'only\n' >"$work/bad-paperinf"
  vg 6 "$filter" -pi "$work/bad-paperinf" -rc "$work/rc" "$work/pages.ppm"
  cavrelo=$(find build/settool -maxdepth 1 -type f -name 'cavrelo*' -perm -u+x 2>/dev/null | head -n 1)
  if [ -n "$cavrelo" ]; then
    ln -sf "$PWD/$cavrelo" "$work/cavrelo_LX6000"
    vg 0 "$work/cavrelo_LX6000"
    vg 0 "$work/cavrelo_LX6000" -rcfile "$work/rc" -copies 3 -md Thin
    vg 2 "$work/cavrelo_LX6000" -rcfile "$work/rc" -nosuch 1
    vg 12 "$work/cavrelo_LX6000" -rcfile "$work/rc" -copies 5000
    vg 1 "$work/cavrelo_LX6000" -rcfile "$work/missing-rc" -copies 3
  fi
  unset OSTREL_PRINTERS_DIR
  echo "valgrind runs clean."
fi

if [ "$FUZZ_SECONDS" -gt 0 ]; then
  echo "== Fuzz targets, ${FUZZ_SECONDS} s each (build-fuzz/)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOSTREL_FUZZ=ON -DOSTREL_BUILD_TESTS=OFF >/dev/null
  ninja -C build-fuzz
  failed=""
  for corpus in fuzz/corpus/*/; do
    name=$(basename "$corpus")
    binary="build-fuzz/fuzz/$name"
    [ -x "$binary" ] || continue
    mkdir -p "$work/$name" "$work/$name-artifacts"
    cp "$corpus"* "$work/$name/"
    echo "-- $name"
    if ! "$binary" -max_total_time="$FUZZ_SECONDS" -close_fd_mask=2 -print_final_stats=1 \
        -artifact_prefix="$work/$name-artifacts/" "$work/$name" >"$work/$name.log" 2>&1; then
      tail -n 60 "$work/$name.log"
      failed="$failed $name"
    else
      grep -E "^stat::number_of_executed_units|^Done" "$work/$name.log" || true
    fi
  done
  if [ -n "$failed" ]; then
    echo "Fuzz targets failed:$failed"
    exit 1
  fi
fi
echo "Sanitizer stage passed."
