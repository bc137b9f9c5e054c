#!/bin/sh
# Runs two rasterfilter binaries on the benchmark's cached pages with several
# settings (colour, mono, duplex, skip blank, uncollated copies, a short last
# page) and compares their job output byte for byte.
#
#   sh bench/same_output.sh OLD_RASTERFILTER NEW_RASTERFILTER
#
# Pages come from bench/.cache (made by bench/run.sh).
set -eu
old=$1
new=$2
root=$(cd "$(dirname "$0")/.." && pwd)
cache=$root/bench/.cache
inf=$root/models/LX6000/inf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OSTREL_PRINTERS_DIR=$root/models TITLE=same OWNER=same

# A truncated page: the filter prints it with the missing bytes as 0.
head -c 60000000 "$cache/colour-4960x7016.ppm" > "$work/short.ppm"

settings() {
  sed -e "s/^ZVMonoColor=.*/ZVMonoColor=$1/" -e "s/^ZVDuplex=.*/ZVDuplex=$2/" \
      -e "s/^ZVSkipBlank=.*/ZVSkipBlank=$3/" -e "s/^Copies=.*/Copies=$4/" \
      "$inf/zvLX6000rc" > "$work/rc"
}

status=0
check() {  # label input
  "$old" -pi "$inf/paperinf" -rc "$work/rc" < "$2" > "$work/old.prn" 2> "$work/old.err" || true
  "$new" -pi "$inf/paperinf" -rc "$work/rc" < "$2" > "$work/new.prn" 2> "$work/new.err" || true
  if cmp -s "$work/old.prn" "$work/new.prn" && cmp -s "$work/old.err" "$work/new.err"; then
    echo "same  $1 ($(wc -c < "$work/new.prn") bytes)"
  else
    echo "DIFF  $1"
    status=1
  fi
}

for page in text vector colour white noise; do
  for mode in FullColor Mono; do
    settings $mode None OFF 1
    check "$page $mode" "$cache/$page-4960x7016.ppm"
  done
done
settings FullColor DuplexNoTumble ON 1
check "multi colour duplex skip-blank" "$cache/multi-5.ppm"
settings Mono DuplexTumble OFF 1
check "multi mono duplex" "$cache/multi-5.ppm"
settings FullColor None OFF 2
check "vector colour 2 copies" "$cache/vector-4960x7016.ppm"
settings Mono None ON 3
check "multi mono 3 copies skip-blank" "$cache/multi-5.ppm"
settings FullColor None OFF 1
check "short page colour" "$work/short.ppm"
settings Mono None OFF 1
check "short page mono" "$work/short.ppm"
exit $status
