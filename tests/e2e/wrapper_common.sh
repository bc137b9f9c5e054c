# Shared start of the LPRng wrapper's tests, sourced after `set -u` with the
# test's own arguments still in "$@" and test_name set:
#   wrapper      the wrapper program ($1)
#   rasterfilter the filter it runs ($2)
#   work         a private directory, removed when the test ends
#   fail MESSAGE ends the test as failed
#   make_model NAME 'A4: W H' ['Letter: W H'...]
#                a model of the given raster sizes (600 dpi, RGB) under
#                $work/printers, with the real sheets' imaging areas and
#                dimensions; sets inf to its inf directory. The caller writes
#                its resource file (and function list).
#   wait_group_end GROUP WHAT
#                waits until the process group's leader has ended (gone or a
#                zombie), failing with WHAT after 120 s; the wrapper kills
#                what still runs 30 s after a cancel, so only a hang is that
#                slow. The caller then reaps it with wait.
# shellcheck shell=sh disable=SC2034
wrapper=$1
rasterfilter=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-${test_name:?}.XXXXXX") || fail mktemp
trap 'rm -rf "$work"' EXIT

make_model() {
  name=$1
  shift
  inf=$work/printers/$name/inf
  mkdir -p "$inf"
  printf '%s paperinf 600dpi RGB\n' "$name" >"$inf/paperinf"
  : >"$inf/ImagingArea"
  : >"$inf/PaperDimension"
  for size; do
    printf '%s\n' "$size" >>"$inf/paperinf"
    case $size in
      A4:*)
        echo 'A4: 12 12 583 830' >>"$inf/ImagingArea"
        echo 'A4: 595 842' >>"$inf/PaperDimension"
        ;;
      Letter:*)
        echo 'Letter: 12 12 600 780' >>"$inf/ImagingArea"
        echo 'Letter: 612 792' >>"$inf/PaperDimension"
        ;;
      *) fail "make_model: no sheet known for $size" ;;
    esac
  done
}

wait_group_end() {
  limit=$(($(date +%s) + 120))
  while kill -0 "$1" 2>/dev/null && [ "$(ps -o stat= -p "$1")" != Z ]; do
    [ "$(date +%s)" -le "$limit" ] || fail "$2 did not end within 120 s: $(ps -s "$1" -o pid,stat,args)"
    sleep 0.1
  done
}
