#!/bin/sh
# Tests of the LPRng filter wrapper run directly, without a spooler (no root
# needed): LPRng's options reach the PJL header, pages equal Ghostscript's
# rendering at the model's raster size, piped and seekable input give the same
# job, every failure has its LPRng exit code, and a cancel (HUP, INT, QUIT to
# the process group) still ends the job with the PJL trailer.
#
#   wrapper_test.sh WRAPPER RASTERFILTER INSPECTOR PWG_COMPARE
set -u
test_name='wrapper-test'
# shellcheck source=tests/e2e/wrapper_common.sh
. "$(dirname "$0")/wrapper_common.sh"
inspector=$3
compare=$4

# A small model: A4 is 120x170 pixels here, so pages render fast.
make_model TINY 'Letter: 127 165' 'A4: 120 170'
printf '[TINY]\nPageSize = A4\nZVMonoColor=Auto\n' >"$inf/zvTINYrc"
# The function list checks the job's -Z choices of the model's settings.
printf '[SelectionItem]\nPageSize = {A4,Letter}\nZVMonoColor = {Auto,FullColor,Mono}\n' >"$inf/zvTINYfunc"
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

# --- Outcomes of rasterfilter: retry, hold and remove told apart -----------
# A printer that goes away: retried, never removed.
run <"$work/doc.ps" >/dev/full 2>"$work/err.txt"
status=$?
[ $status -eq 1 ] || fail "printer gone: status $status, not 1: $(cat "$work/err.txt")"
grep -q -x "ERROR: Writing the job to the printer failed!" "$work/err.txt" ||
  fail "printer gone: no message from rasterfilter: $(cat "$work/err.txt")"
grep -q "the printer did not take the job" "$work/err.txt" || fail "printer gone: no message"
# A resource file without a section header: held, the filter's message shown.
cp "$inf/zvTINYrc" "$work/rc.saved"
printf '# no section\nPageSize=A4\n' >"$inf/zvTINYrc"
expect_status 6 "Error: invalid printer name at rc-file !!" -- run <"$work/doc.ps"
printf '# comments only\n' >"$inf/zvTINYrc"
expect_status 6 "Error: section not found !!" -- run <"$work/doc.ps"
grep -q "refused the model files of TINY (status 4)" "$work/err.txt" || fail "no hold message"
[ ! -s "$work/out.prn" ] || fail "a refused job wrote to the printer"
cp "$work/rc.saved" "$inf/zvTINYrc"
mv "$inf/ImagingArea" "$work/ImagingArea.saved"
expect_status 6 "Error: $inf/ImagingArea :cannot open file !!" -- run <"$work/doc.ps"
mv "$work/ImagingArea.saved" "$inf/ImagingArea"
# Local faults of the filter (a page file that cannot be written, no memory)
# and statuses that come without a message are retried, never removed.
fake=$work/fake-rasterfilter
for case in 'ERROR: Writing the page to its page file failed!:1' ':1' ':5' 'ERROR: Insufficient memory!:1'; do
  printf '#!/bin/sh\ncat >/dev/null\n[ -z "%s" ] || echo "%s" >&2\nexit %s\n' \
    "${case%:*}" "${case%:*}" "${case##*:}" >"$fake"
  chmod +x "$fake"
  expect_status 1 "retried" -- run --rasterfilter="$fake" <"$work/doc.ps"
done

# --- A resource file with CRLF line ends: wrapper and filter both read Letter
printf '[TINY]\r\nPageSize = Letter\r\nZVMonoColor=Auto\r\n' >"$inf/zvTINYrc"
run <"$work/doc.ps" >"$work/crlf.prn" 2>"$work/err.txt" || fail "CRLF resource file: $(cat "$work/err.txt")"
"$inspector" "$work/crlf.prn" >"$work/crlf.txt" || fail "CRLF job: $(cat "$work/crlf.txt")"
grep -q -x -F '  @PJL SET PAPER=LETTER' "$work/crlf.txt" || fail "CRLF: the job's paper is not Letter"
[ "$(grep -c '^  Width 127, Height 165,' "$work/crlf.txt")" -eq 3 ] || fail "CRLF: pages not Letter-sized"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 -g127x165 -dFIXEDMEDIA -sstdout=%stderr \
  -sOutputFile=- "$work/doc.ps" | "$compare" "$work/crlf.prn" - >/dev/null ||
  fail "CRLF: pages differ from Ghostscript's rendering at Letter"
cp "$work/rc.saved" "$inf/zvTINYrc"

# --- -Z values are never expanded as file names -----------------------------
mkdir "$work/glob"
: >"$work/glob/password=9999"
(cd "$work/glob" && run '-Z*' '-Z/etc/pa*' acct <"$work/doc.ps" >"$work/glob.prn" 2>"$work/err.txt") ||
  fail "-Z with patterns: $(cat "$work/err.txt")"
"$inspector" "$work/glob.prn" >"$work/glob.txt" || fail "-Z with patterns: $(cat "$work/glob.txt")"
grep -q 'HOLDKEY' "$work/glob.txt" && fail "-Z* set the PIN from a file name"
grep -q "ignoring unknown -Z option '\*'" "$work/err.txt" || fail "-Z*: no message"
grep -q "ignoring unknown -Z option '/etc/pa\*'" "$work/err.txt" || fail "-Z/etc/pa*: no message"
grep -q '/etc/passwd' "$work/err.txt" && fail "-Z/etc/pa* listed files"

# --- PostScript that does not start with %! at byte 0 ----------------------
printf '[TINY]\nPageSize=A4\n' >"$inf/zvTINYrc"
printf '\004' | cat - "$work/doc.ps" >"$work/ctrl-d.ps"
{
  printf '\033%%-12345X@PJL JOB NAME="x"\r\n@PJL ENTER LANGUAGE = POSTSCRIPT\r\n'
  cat "$work/doc.ps"
  printf '\033%%-12345X@PJL EOJ\r\n\033%%-12345X'
} >"$work/pjl.ps"
# EPS with the DOS binary header: magic, offset 30 and length of the PostScript.
size=$(wc -c <"$work/doc.ps")
{
  printf '\305\320\323\306\036\000\000\000'
  printf '%b' "\\0$(printf '%03o' $((size % 256)))\\0$(printf '%03o' $((size / 256 % 256)))\\0\\0"
  head -c 18 /dev/zero
  cat "$work/doc.ps"
} >"$work/dos.eps"
for doc in ctrl-d.ps pjl.ps dos.eps; do
  run <"$work/$doc" >"$work/kind.prn" 2>"$work/err.txt" || fail "$doc refused: $(cat "$work/err.txt")"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 -g120x170 -dFIXEDMEDIA -sstdout=%stderr \
    -sOutputFile=- "$work/doc.ps" | "$compare" "$work/kind.prn" - >/dev/null ||
    fail "$doc: pages differ from the plain PostScript's"
done
head -c 3000 /dev/urandom | tr -d '%\004\033\305' >"$work/junk.bin"
expect_status 3 "neither PostScript nor PDF" -- run <"$work/junk.bin"

# --- Cancel: HUP, INT and QUIT to the process group, as lprm does ---------
# A document without end, so that only the cancel can end the job, however
# fast or slow the machine is.
big=$work/printers/BIG/inf
mkdir -p "$big"
cp "$inf/ImagingArea" "$inf/PaperDimension" "$big/"
printf 'BIG paperinf 600dpi RGB\nA4: 4960 7016\n' >"$big/paperinf"
printf '[TINY]\nPageSize=A4\n' >"$big/zvBIGrc"
cat >"$work/endless.ps" <<'EOF'
%!PS
{ 0.5 0.2 0.9 setrgbcolor 0 0 300 300 rectfill showpage } loop
EOF
: >"$work/cancel.prn"
# The cancel signals reach the whole process group; a sanitizer build's
# exit-time leak scan (ptrace) can deadlock with them, so it is off here.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  setsid "$wrapper" --model=BIG --printers-dir="$work/printers" --rasterfilter="$rasterfilter" \
  <"$work/endless.ps" >"$work/cancel.prn" 2>"$work/err.txt" &
group=$!
# Bounds that only a hang reaches, in seconds.
limit=$(($(date +%s) + 300))
until [ -s "$work/cancel.prn" ]; do
  kill -0 "$group" 2>/dev/null || fail "the endless job ended by itself: $(cat "$work/err.txt")"
  [ "$(date +%s)" -le "$limit" ] || fail "the endless job did not start: $(cat "$work/err.txt")"
  sleep 0.1
done
kill -s HUP -- -"$group"
kill -s INT -- -"$group"
kill -s QUIT -- -"$group"
wait_group_end "$group" "the cancelled job"
wait "$group"
status=$?
[ $status -eq 0 ] || fail "cancelled job: status $status: $(cat "$work/err.txt")"
[ "$(grep -c "job cancelled" "$work/err.txt")" -eq 1 ] ||
  fail "the cancel is not reported exactly once: $(cat "$work/err.txt")"
left=$(ps -s "$group" -o pid= 2>/dev/null)
[ -z "$left" ] || fail "processes outlived the cancelled job: $(ps -s "$group" -o pid,stat,args)"
"$inspector" "$work/cancel.prn" >"$work/cancel.txt" || fail "cancelled job: $(cat "$work/cancel.txt")"
pages=$(sed -n 's/^Total: \([0-9]*\) pages.*/\1/p' "$work/cancel.txt")
echo "PASS: wrapper options, pages, input kinds, exit codes, outcomes, CRLF, literal -Z values, PostScript kinds and an endless job cancelled after $pages pages"
