#!/bin/sh
# Runs two rasterfilter binaries on the same jobs and compares their job
# output, messages and exit status byte for byte. The jobs: the benchmark's
# cached pages (rendered by bench/run.sh) in colour and mono, and multi-page
# jobs with blank pages among printed ones, long- and short-edge duplex with an
# odd number of printed sides, uncollated copies (also on duplex back sides),
# short last pages, pages wider than 7200 pixels, and input from a pipe, from
# standard input on a file and from a named file.
#
#   sh bench/same_output.sh OLD_RASTERFILTER NEW_RASTERFILTER
#
# Pages come from bench/.cache (made by bench/run.sh); the A3 page at 1200 dpi
# is used when it is there.
set -eu
old=$1
new=$2
root=$(cd "$(dirname "$0")/.." && pwd)
cache=$root/bench/.cache
inf=$root/models/LX6000/inf
make_page=${MAKE_PAGE:-$root/build-bench/bench/make_page}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OSTREL_PRINTERS_DIR="$root/models" TITLE=same OWNER=same
a4=4960x7016

# A truncated page: the filter prints it with the missing bytes as 0.
head -c 60000000 "$cache/colour-$a4.ppm" > "$work/short.ppm"
# Blank pages first, between and last, five printed sides (an odd number).
cat "$cache/white-$a4.ppm" "$cache/text-$a4.ppm" "$cache/white-$a4.ppm" \
    "$cache/noise-$a4.ppm" "$cache/vector-$a4.ppm" "$cache/white-$a4.ppm" \
    "$cache/colour-$a4.ppm" "$cache/text-$a4.ppm" > "$work/mixed.ppm"
# Three pages of which the last is short.
cat "$cache/text-$a4.ppm" "$cache/colour-$a4.ppm" "$work/short.ppm" > "$work/three-short.ppm"
# Pages wider than 7200 pixels: 7300 x 300, noise, white and noise again,
# the last one cut short.
{
  "$make_page" noise 7300 300
  "$make_page" white 7300 300
  "$make_page" noise 7300 300 | head -c 3000000
} > "$work/wide.ppm"
printf 'LX6000 paperinf 600dpi RGB\nA4: 7300 300\n' > "$work/paperinf-wide"

# settings MONO DUPLEX SKIPBLANK COPIES [PAPERINF]
settings() {
  sed -e "s/^ZVMonoColor=.*/ZVMonoColor=$1/" -e "s/^ZVDuplex=.*/ZVDuplex=$2/" \
      -e "s/^ZVSkipBlank=.*/ZVSkipBlank=$3/" -e "s/^Copies=.*/Copies=$4/" \
      "$inf/zvLX6000rc" > "$work/rc"
  paperinf=${5:-$inf/paperinf}
}

# run BINARY HOW INPUT: HOW is file (standard input on the file), pipe (from
# cat), or named.
run() {
  status=0
  # shellcheck disable=SC2002  # the pipe is the point
  case $2 in
    file) "$1" -pi "$paperinf" -rc "$work/rc" < "$3" > "$work/out" 2> "$work/err" || status=$? ;;
    pipe) cat "$3" | "$1" -pi "$paperinf" -rc "$work/rc" > "$work/out" 2> "$work/err" || status=$? ;;
    named) "$1" -pi "$paperinf" -rc "$work/rc" "$3" < /dev/null > "$work/out" 2> "$work/err" || status=$? ;;
  esac
  echo "$status" >> "$work/err"
}

status=0
checks=0
check() {  # label how input
  run "$old" "$2" "$3"
  mv "$work/out" "$work/old.prn"
  mv "$work/err" "$work/old.err"
  run "$new" "$2" "$3"
  checks=$((checks + 1))
  if cmp -s "$work/old.prn" "$work/out" && cmp -s "$work/old.err" "$work/err"; then
    echo "same  $1, $2 ($(wc -c < "$work/out") bytes)"
  else
    echo "DIFF  $1, $2"
    status=1
  fi
}

for page in text vector colour white noise; do
  for mode in FullColor Mono; do
    settings $mode None OFF 1
    check "$page $mode" file "$cache/$page-$a4.ppm"
  done
done
settings FullColor DuplexNoTumble ON 1
check "multi colour duplex skip-blank" file "$cache/multi-5.ppm"
settings Mono DuplexTumble OFF 1
check "multi mono duplex" file "$cache/multi-5.ppm"
settings FullColor None OFF 2
check "vector colour 2 copies" file "$cache/vector-$a4.ppm"
settings Mono None ON 3
check "multi mono 3 copies skip-blank" file "$cache/multi-5.ppm"
settings FullColor None OFF 1
check "short page colour" file "$work/short.ppm"
settings Mono None OFF 1
check "short page mono" pipe "$work/short.ppm"

settings FullColor DuplexNoTumble ON 1
check "mixed colour long-edge duplex skip-blank" pipe "$work/mixed.ppm"
settings Mono DuplexNoTumble ON 1
check "mixed mono long-edge duplex skip-blank" named "$work/mixed.ppm"
settings FullColor DuplexTumble ON 1
check "mixed colour short-edge duplex skip-blank" file "$work/mixed.ppm"
settings Mono DuplexNoTumble OFF 1
check "mixed mono long-edge duplex" pipe "$work/mixed.ppm"
settings FullColor DuplexNoTumble OFF 2
check "three pages, last short, colour long-edge duplex 2 copies" named "$work/three-short.ppm"
settings Mono DuplexNoTumble ON 3
check "three pages, last short, mono long-edge duplex 3 copies skip-blank" pipe "$work/three-short.ppm"
settings FullColor None ON 2
check "mixed colour 2 copies skip-blank" named "$work/mixed.ppm"

for how in file pipe named; do
  settings FullColor DuplexNoTumble ON 1 "$work/paperinf-wide"
  check "wide 7300 colour long-edge duplex skip-blank" $how "$work/wide.ppm"
  settings Mono None OFF 3 "$work/paperinf-wide"
  check "wide 7300 mono 3 copies" $how "$work/wide.ppm"
done

a3="$cache/text-9920x14030.ppm"
if [ -e "$a3" ]; then
  printf 'LX6000 paperinf 1200dpi RGB\nA4: 9920 14030\n' > "$work/paperinf-a3"
  settings FullColor None OFF 1 "$work/paperinf-a3"
  check "A3 1200 dpi text colour" named "$a3"
  settings Mono DuplexNoTumble OFF 2 "$work/paperinf-a3"
  check "A3 1200 dpi text mono long-edge duplex 2 copies" pipe "$a3"
else
  echo "note: $a3 not rendered (bench/run.sh makes it); A3 jobs skipped"
fi
echo "$checks jobs compared."
exit $status
