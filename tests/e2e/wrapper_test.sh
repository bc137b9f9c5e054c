#!/bin/sh
# Tests of the LPRng filter wrapper run directly, without a spooler (no root
# needed): LPRng's options reach the PJL header, pages equal Ghostscript's
# rendering at the model's raster size, piped and seekable input give the same
# job, every failure has its LPRng exit code, and a cancel (HUP, INT, QUIT to
# the process group) still ends the job with the PJL trailer.
#
#   wrapper_test.sh WRAPPER RASTERFILTER INSPECTOR PWG_COMPARE
set -u
wrapper=$1
rasterfilter=$2
inspector=$3
compare=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-wrapper-test.XXXXXX") || fail mktemp
trap 'rm -rf "$work"' EXIT

# A small model: A4 is 120x170 pixels here, so pages render fast.
inf=$work/printers/TINY/inf
mkdir -p "$inf"
printf 'TINY paperinf 600dpi RGB\nLetter: 127 165\nA4: 120 170\n' >"$inf/paperinf"
printf 'A4: 12 12 583 830\nLetter: 12 12 600 780\n' >"$inf/ImagingArea"
printf 'A4: 595 842\nLetter: 612 792\n' >"$inf/PaperDimension"
printf '[TINY]\nPageSize = A4\nZVMonoColor=Auto\n' >"$inf/zvTINYrc"
run() { # runs the wrapper on the model TINY; extra arguments follow
  "$wrapper" --model=TINY --printers-dir="$work/printers" --rasterfilter="$rasterfilter" "$@"
}

cat >"$work/doc.ps" <<'EOF'
%!PS
1 1 3 { /n exch def
  n 3 div 0.2 0.7 setrgbcolor 0 0 20 n mul 30 rectfill
  0 0 0 setrgbcolor 2 setlinewidth 0 60 moveto 14 0 lineto stroke showpage } for
EOF

# --- LPRng's options become the job's PJL settings -----------------------
run -Aroot@host+1 -nalice '-JMonthly "report"' -Zpassword=4321,OutputTray=OFF -Zredval=200,colour=x \
  -Pq1 -hhost acct <"$work/doc.ps" >"$work/job.prn" 2>"$work/err.txt"
status=$?
[ $status -eq 0 ] || fail "status $status: $(cat "$work/err.txt")"
grep -q "ignoring unknown -Z option 'colour'" "$work/err.txt" || fail "unknown -Z key not reported"
"$inspector" "$work/job.prn" >"$work/job.txt" || fail "job: $(cat "$work/job.txt")"
for line in '  @PJL SET HOLD=STORE' '  @PJL SET HOLDKEY=4321' '  @PJL SET USERNAME="alice"' \
  '  @PJL SET JOBNAME="Monthly report"' '  @PJL SET SPECIALRED=0x009F9F' '  @PJL SET OUTBIN=UPPER'; do
  grep -q -x -F -- "$line" "$work/job.txt" || fail "no line '$line' in the job"
done
grep -q '^  Width 120, Height 170,' "$work/job.txt" || fail "pages not at the paperinf size"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 -g120x170 -dFIXEDMEDIA -sstdout=%stderr \
  -sOutputFile=- "$work/doc.ps" | "$compare" "$work/job.prn" - >/dev/null ||
  fail "pages differ from Ghostscript's rendering"

# --- A pipe gives the same job as the seekable spool file ----------------
# shellcheck disable=SC2002 # a pipe on purpose: not seekable
cat "$work/doc.ps" | run -nalice '-JMonthly "report"' -Zpassword=4321,OutputTray=OFF -Zredval=200 \
  acct >"$work/piped.prn" 2>/dev/null || fail "piped input failed"
cmp -s "$work/job.prn" "$work/piped.prn" || fail "piped input gives another job"

# --- Exit codes ----------------------------------------------------------
expect_status() { # expected-status message-part -- command...
  expected=$1 message=$2
  shift 3
  "$@" >"$work/out.prn" 2>"$work/err.txt"
  got=$?
  [ $got -eq "$expected" ] || fail "'$message': status $got, not $expected: $(cat "$work/err.txt")"
  grep -q -F -- "$message" "$work/err.txt" || fail "no message '$message': $(cat "$work/err.txt")"
}
printf 'plain text\n' >"$work/notes.txt"
printf '%%!PS\n/x undefinedname\n' >"$work/broken.ps"
printf '%%!PS\n%% no page at all\n' >"$work/nopage.ps"
expect_status 3 "the job file is empty" -- run </dev/null
expect_status 3 "neither PostScript nor PDF" -- run <"$work/notes.txt"
expect_status 3 "no page to print" -- run <"$work/broken.ps"
expect_status 3 "no page to print" -- run <"$work/nopage.ps"
expect_status 6 "no printer model" -- "$wrapper" --printers-dir="$work/printers" <"$work/doc.ps"
expect_status 6 "cannot read model file $work/printers/NONE/inf/zvNONErc" -- \
  "$wrapper" --model=NONE --printers-dir="$work/printers" <"$work/doc.ps"
sed 's/^PageSize.*/PageSize=Legal/' "$inf/zvTINYrc" >"$work/rc" && cp "$work/rc" "$inf/zvTINYrc"
expect_status 6 "paper size Legal has no raster size" -- run <"$work/doc.ps"
printf '[TINY]\n[TINY]\n' >"$inf/zvTINYrc"
expect_status 6 "rasterfilter refused the model files of TINY (status 5)" -- run <"$work/doc.ps"
printf '[TINY]\nPageSize=Letter\n' >"$inf/zvTINYrc"
[ ! -s "$work/out.prn" ] || fail "a refused job wrote to the printer"

# --- Cancel: HUP, INT and QUIT to the process group, as lprm does ---------
# Large pages, so that the job is still running when the signals come.
big=$work/printers/BIG/inf
mkdir -p "$big"
cp "$inf/ImagingArea" "$inf/PaperDimension" "$big/"
printf 'BIG paperinf 600dpi RGB\nA4: 4960 7016\n' >"$big/paperinf"
printf '[TINY]\nPageSize=A4\n' >"$big/zvBIGrc"
cat >"$work/long.ps" <<'EOF'
%!PS
1 1 100 { pop 0.5 0.2 0.9 setrgbcolor 0 0 300 300 rectfill showpage } for
EOF
: >"$work/cancel.prn"
# The cancel signals reach the whole process group; a sanitizer build's
# exit-time leak scan (ptrace) can deadlock with them, so it is off here.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  setsid "$wrapper" --model=BIG --printers-dir="$work/printers" --rasterfilter="$rasterfilter" \
  <"$work/long.ps" >"$work/cancel.prn" 2>"$work/err.txt" &
group=$!
waited=0
until [ "$(wc -c <"$work/cancel.prn")" -gt 0 ]; do
  waited=$((waited + 1))
  [ $waited -lt 600 ] || fail "the long job did not start: $(cat "$work/err.txt")"
  sleep 0.1
done
kill -s HUP -- -"$group"
kill -s INT -- -"$group"
kill -s QUIT -- -"$group"
wait "$group"
status=$?
[ $status -eq 0 ] || fail "cancelled job: status $status: $(cat "$work/err.txt")"
[ "$(grep -c "job cancelled" "$work/err.txt")" -eq 1 ] ||
  fail "the cancel is not reported exactly once: $(cat "$work/err.txt")"
"$inspector" "$work/cancel.prn" >"$work/cancel.txt" || fail "cancelled job: $(cat "$work/cancel.txt")"
pages=$(sed -n 's/^Total: \([0-9]*\) pages.*/\1/p' "$work/cancel.txt")
[ "$pages" -lt 10 ] || fail "the cancelled job went on for $pages pages"
echo "PASS: wrapper options, pages, input kinds, exit codes and cancel after $pages of 100 pages"
