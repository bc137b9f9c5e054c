#!/bin/sh
# 32-bit ARM stage of the tests. Cross-builds rasterfilter and cavrelo for
# armhf in build-armhf/ (warnings are errors there) and runs them under
# qemu-arm-static, started explicitly (binfmt_misc is not needed):
#   1. the whole-program tests of build/ against the armhf programs, less
#      those listed below that cannot run through an emulator;
#   2. real A4 pages rendered by Ghostscript from samples/sample.ps, set up
#      with each build's own cavrelo and printed by each build's rasterfilter
#      (colour, grey, duplex, copies): the armhf jobs, messages, statuses
#      and resource files must equal the native build's byte for byte.
# Needs the native build (scripts/build.sh); builds it when it is missing.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
sysroot=/usr/arm-linux-gnueabihf
model=LX6000
inf=$root/models/$model/inf

qemu=$(command -v qemu-arm-static) || {
  echo "qemu-arm-static is missing: scripts/install-deps.sh installs it"
  exit 1
}
emulate="$qemu -L $sysroot"
started=$(date +%s)
# Seconds since the stage started, for the log.
elapsed() { echo "$(($(date +%s) - started)) s"; }

echo "== Cross build for 32-bit ARM (build-armhf/)"
if [ ! -f build/build.ninja ]; then
  sh scripts/build.sh
fi
ninja -C build rasterfilter cavrelo ostrel-job-options program_tests >/dev/null
cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-Werror \
  -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_EXTRAS=OFF >/dev/null
ninja -C build-armhf rasterfilter cavrelo ostrel-job-options
armhf_filter=$root/build-armhf/filter/rasterfilter
armhf_tool=$root/build-armhf/settool/cavrelo
armhf_job_options=$root/build-armhf/settool/ostrel-job-options
for program in "$armhf_filter" "$armhf_tool" "$armhf_job_options"; do
  if ! arm-linux-gnueabihf-readelf -h "$program" | grep -q "Class:.*ELF32" ||
     ! arm-linux-gnueabihf-readelf -h "$program" | grep -q "Machine:.*ARM"; then
    echo "$program is not a 32-bit ARM program"
    exit 1
  fi
done

echo "Cross build done at $(elapsed)."

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-armhf.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# --- 1. Whole-program tests through the emulator ---------------------------
# Excluded tests, one per line: gtest name, then why it cannot run here.
cat >"$work/excluded" <<'EOF'
Driver.BandBufferThatCannotBeHadEndsTheJob  limits the address space (ulimit -v), which then binds the emulator: it reserves the 32-bit guest's whole 4 GiB address space at start and fails
Driver.TurnedBackSideThatCannotBeHeldEndsTheJob  limits the address space (ulimit -v), as above
Driver.SingleSidedA4PageRunsInSmallAddressSpace  limits the address space (ulimit -v), as above
Interrupt.RemovesTheJobFilesAndEndsTheFilterByTheSignal  wants nothing on standard error after SIGQUIT, where qemu-user writes its own "uncaught target signal" line for a signal whose default action dumps core
SettoolInstall.StagedInstallGivesAWorkingLinkPerModel  installs the native build tree (build/) and runs what it installed, not the programs under test
Inspector.SummarisesAHandBuiltJobAndWritesItsPage  runs only the job inspector, a native tool
Inspector.AcceptsACancelledJobWithTheCutOffPage  runs only the job inspector, a native tool
Inspector.AcceptsAJobWithoutPagesOrTitle  runs only the job inspector, a native tool
Inspector.RefusesMalformedJobsWithTheFault  runs only the job inspector, a native tool
Inspector.UsageAndUnreadableFilesEndWithStatus2  runs only the job inspector, a native tool
EOF
echo "== Whole-program tests of build/ on the armhf programs under $qemu"
echo "Not run through the emulator:"
filter=""
while read -r name reason; do
  echo "  $name: $reason"
  filter="$filter${filter:+:}$name"
done <"$work/excluded"

export OSTREL_TEST_RASTERFILTER="$armhf_filter"
export OSTREL_TEST_CAVRELO="$armhf_tool"
export OSTREL_TEST_JOB_OPTIONS="$armhf_job_options"
export OSTREL_TEST_EXEC_PREFIX="$emulate"
# Two shards side by side: the emulator spends most of its time starting.
GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=0 build/tests/program_tests --gtest_filter="-$filter" \
  >"$work/shard0.log" 2>&1 &
shard0=$!
GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=1 build/tests/program_tests --gtest_filter="-$filter" \
  >"$work/shard1.log" 2>&1 &
shard1=$!
failed=""
wait "$shard0" || failed="$failed 0"
wait "$shard1" || failed="$failed 1"
unset OSTREL_TEST_RASTERFILTER OSTREL_TEST_CAVRELO OSTREL_TEST_JOB_OPTIONS OSTREL_TEST_EXEC_PREFIX
for shard in $failed; do
  cat "$work/shard$shard.log"
done
for shard in 0 1; do
  grep -E "^\[  (PASSED|FAILED|SKIPPED) +\]|^\[==========\] .* ran" "$work/shard$shard.log" |
    sed "s/^/shard $shard: /"
done
if [ -n "$failed" ]; then
  echo "Whole-program tests failed on the armhf programs."
  exit 1
fi
echo "Whole-program tests done at $(elapsed)."

# --- 2. Real A4 pages: armhf jobs against native ones ---------------------
echo "== Real A4 pages from samples/sample.ps: armhf jobs against native ones"
size=$(awk '$1 == "A4:" { print $2 "x" $3 }' "$inf/paperinf")
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 -g"$size" -dFIXEDMEDIA \
  -sOutputFile=- samples/sample.ps >"$work/pages.ppm"
mkdir -p "$work/native" "$work/armhf" "$work/tmp"
ln -s "$root/build/settool/cavrelo" "$work/native/cavrelo_$model"
ln -s "$armhf_tool" "$work/armhf/cavrelo_$model"
ln -s "$root/build/filter/rasterfilter" "$work/native/rasterfilter"
ln -s "$armhf_filter" "$work/armhf/rasterfilter"

# Runs program $2 of build $1 (native or armhf) with the remaining arguments.
run() {
  build=$1
  program=$2
  shift 2
  if [ "$build" = armhf ]; then
    # shellcheck disable=SC2086  # the emulator and its arguments
    $emulate "$work/$build/$program" "$@"
  else
    "$work/$build/$program" "$@"
  fi
}

# One job: settings made with cavrelo (arguments after the input mode),
# then the pages through standard input ("pipe") or as a named file ("file").
same=0
job() {
  label=$1
  input=$2
  shift 2
  for build in native armhf; do
    out=$work/$build
    cp "$inf/zv${model}rc" "$out/rc"
    status=0
    run "$build" "cavrelo_$model" -rcfile "$out/rc" "$@" >"$out/tool.out" 2>&1 || status=$?
    echo "cavrelo status $status" >>"$out/tool.out"
    status=0
    if [ "$input" = pipe ]; then
      run "$build" rasterfilter -pi "$inf/paperinf" -rc "$out/rc" <"$work/pages.ppm" \
        >"$out/job.prn" 2>"$out/job.err" || status=$?
    else
      run "$build" rasterfilter -pi "$inf/paperinf" -rc "$out/rc" "$work/pages.ppm" </dev/null \
        >"$out/job.prn" 2>"$out/job.err" || status=$?
    fi
    echo "rasterfilter status $status" >>"$out/job.err"
  done
  result=same
  for file in tool.out rc job.err job.prn; do
    if ! cmp "$work/native/$file" "$work/armhf/$file"; then
      echo "DIFF  $label: $file"
      result=DIFF
    fi
  done
  if [ ! -s "$work/native/job.prn" ] || ! grep -q "^rasterfilter status 0$" "$work/native/job.err"; then
    echo "FAIL  $label: the native job did not print"
    result=FAIL
  fi
  [ "$result" = same ] || same=1
  echo "$result  $label: $(wc -c <"$work/armhf/job.prn") bytes of job; $(tr '\n' ' ' <"$work/armhf/job.err")"
}

export OSTREL_PRINTERS_DIR="$root/models" TMPDIR="$work/tmp" TITLE="armhf check" OWNER=ostrel
job "colour, piped" pipe -corm FullColor
job "grey, from a file" file -corm Mono
job "long-edge duplex, auto colour" pipe -corm Auto -duplex DuplexNoTumble -md Thick
job "2 uncollated copies, short-edge duplex, grey" file -copies 2 -collate OFF -duplex DuplexTumble -corm Mono
job "3 collated copies, colour" pipe -copies 3 -collate ON -corm FullColor
unset OSTREL_PRINTERS_DIR TMPDIR TITLE OWNER
if [ "$same" -ne 0 ]; then
  echo "The armhf programs' output differs from the native build's."
  exit 1
fi
if [ -n "$(ls -A "$work/tmp")" ]; then
  echo "Temporary raster files left behind: $(ls "$work/tmp")"
  exit 1
fi
echo "armhf stage passed in $(elapsed)."
