#!/bin/sh
# Whole-program smoke test of the printer application: a server on loopback
# in private network, mount and UTS namespaces with a file device; a printer is
# added (its resource file is a copy of the model's), a PDF and PWG raster
# jobs are printed and their output decoded with the inspector and libcups
# against Ghostscript's rendering; a default changed by IPP reaches the
# printer's resource file, a change by the settings tool reaches IPP after a
# restart; nothing is left behind.
#
# Every wait is for an event (a socket, a job state, a file's contents), with
# a bound that only a hung server reaches, so a slow machine passes too.
#
#   app_smoke.sh APP INSPECTOR PWG_COMPARE PPM_TO_PWG MODELS_DIR CAVRELO TESTS_DIR AUTO_SCALING_PS
set -u
if [ -z "${OSTREL_SMOKE_IN_NS:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root for network and mount namespaces"; exit 77; }
  OSTREL_SMOKE_IN_NS=1 exec timeout 840 unshare --net --mount --uts --propagation private sh "$0" "$@"
fi
app=$1 inspector=$2 compare=$3 ppm_to_pwg=$4 models=$5 cavrelo=$6 tests=$7 fitting=$8

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/server.log" ] && tail -n 40 "$work/server.log" >&2
  exit 1
}
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-app-smoke.XXXXXX") || fail mktemp
# The hang-only bound of every wait, in seconds.
bound=300
# wait_until SECONDS WHAT COMMAND...: polls the command until it succeeds.
wait_until() {
  limit=$(($(date +%s) + $1)) what=$2
  shift 2
  until "$@"; do
    [ "$(date +%s)" -le "$limit" ] || fail "timed out waiting for $what"
    sleep 0.1
  done
}
server=
alive() { kill -0 "$server" 2>/dev/null; }
# Ends the server with SIGTERM, as a service manager does, and waits for it
# (it writes its state on the way out). Fails when it does not end by itself.
stop_server() {
  [ -n "$server" ] || return 0
  kill -TERM "$server" 2>/dev/null
  limit=$(($(date +%s) + bound))
  while alive && [ "$(date +%s)" -le "$limit" ]; do sleep 0.1; done
  ended=0
  alive || ended=1
  kill -KILL "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=
  [ $ended -eq 1 ]
}
trap 'stop_server; rm -rf "$work"' EXIT
# The time limit ends the test with SIGTERM: clean up then too.
trap 'exit 1' INT TERM HUP

# PAPPL's local socket lives in /run: a private one per test run.
mount -t tmpfs tmpfs /run || fail "cannot mount a private /run"
ip link set lo up || fail "no loopback"
mkdir -p "$work/printers" "$work/out" "$work/state"
cp -r "$models/LX6000" "$work/printers/" || fail "no model LX6000 in $models"
export OSTREL_PRINTERS_DIR="$work/printers"
export TMPDIR="$work"
# An installed service's file would send the sub-commands to the service.
export OSTREL_PRINTER_APP_SERVICE_FILE=
port=8631
uri=ipp://localhost:$port/ipp/print/lx

# The server answers on its local socket and its IPP port.
answers() {
  alive || fail "the server ended at start"
  [ -S /run/ostrel-printer-app.sock ] &&
    python3 -c 'import socket, sys; socket.create_connection(("localhost", int(sys.argv[1])), 5).close()' \
      "$port" 2>/dev/null
}
start_server() {
  rm -f /run/ostrel-printer-app.sock
  "$app" server -o state-directory="$work/state" -o server-port=$port -o log-level=debug \
    -o allow-root=yes -o file-device-directory="$work" \
    >>"$work/server.log" 2>&1 &
  server=$!
  wait_until $bound "the server to answer" answers
}
job_state() { # job-id: prints "state|message" once the job has ended
  limit=$(($(date +%s) + bound))
  while :; do
    ipptool -tv -d job="$1" "$uri" "$tests/job-state.test" >"$work/state.txt" 2>&1
    state=$(sed -n 's/.*job-state (enum) = //p' "$work/state.txt" | head -n 1)
    message=$(sed -n 's/.*job-state-message (textWithoutLanguage) = //p' "$work/state.txt")
    case $state in
      completed | canceled) break ;;
      # A job PAPPL ends before the driver sees it gets its message from
      # the app's task thread a moment after its state.
      aborted) [ -n "$message" ] || [ "$(date +%s)" -gt "$limit" ] && break ;;
    esac
    [ "$(date +%s)" -le "$limit" ] || fail "job $1 did not end within ${bound}s: $(cat "$work/state.txt")"
    sleep 0.2
  done
  echo "$state|$message"
}
print_file() { # file format name copies colormode sides: sets id
  ipptool -tv -f "$1" -d format="$2" -d name="$3" -d copies="$4" -d colormode="$5" -d sides="$6" \
    "$uri" "$tests/print-job.test" >"$work/print.txt" 2>&1 || fail "Print-Job $3: $(cat "$work/print.txt")"
  id=$(sed -n 's/.*job-id (integer) = //p' "$work/print.txt" | head -n 1)
  [ -n "$id" ] || fail "Print-Job $3: no job id: $(cat "$work/print.txt")"
}

start_server
"$app" drivers | grep -q '^ostrel_lx6000 "Ostrel LX6000"' || fail "no driver ostrel_lx6000"
"$app" add -d lx -m ostrel_lx6000 -v "file://$work/out" || fail "add"
"$app" printers | grep -qx lx || fail "printer not listed"
rc=$work/state/printer-1.rc
cmp -s "$rc" "$work/printers/LX6000/inf/zvLX6000rc" || fail "printer's resource file is not the model's"
[ "$(stat -c %a "$rc")" = 600 ] || fail "printer's resource file mode $(stat -c %a "$rc")"
ipptool -tv "$uri" "$tests/get-attrs.test" >"$work/attrs.txt" 2>&1
for attr in 'ostrel-color-matching-supported (1setOf keyword) = auto,normal,vivid,none' \
  'ostrel-brightness-supported (rangeOfInteger) = -20-20' 'output-bin-supported (1setOf keyword) = auto,top' \
  'sides-supported (1setOf keyword) = one-sided,two-sided-long-edge,two-sided-short-edge'; do
  grep -q -F -- "$attr" "$work/attrs.txt" || fail "no attribute '$attr'"
done

# --- A PDF: rendered by Ghostscript, two uncollated copies by the filter ---
cat >"$work/doc.ps" <<'PS'
%!PS
<< /PageSize [595 842] >> setpagedevice
1 1 2 { /n exch def
  n 2 div 0.2 0.7 setrgbcolor 72 72 200 n mul 300 rectfill
  0 0 0 setrgbcolor 4 setlinewidth 72 500 moveto 400 700 lineto stroke showpage } for
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$work/doc.pdf" "$work/doc.ps" || fail "gs pdf"
for page in 1 2; do
  # Placed on the sheet as the app places pages (scaling=auto).
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 -g4960x7016 -dFIXEDMEDIA \
    -dFirstPage=$page -dLastPage=$page -sOutputFile="$work/page$page.ppm" -c "$(cat "$fitting")" \
    -f "$work/doc.pdf" || fail "gs page $page"
done
cat "$work/page1.ppm" "$work/page1.ppm" "$work/page2.ppm" "$work/page2.ppm" >"$work/pdf-expected.ppm"
"$app" submit -d lx -t smoke-pdf -o copies=2 -o ostrel-toner-save-mode=on -o output-bin=top "$work/doc.pdf" \
  >"$work/submit.txt" 2>&1 || fail "submit: $(cat "$work/submit.txt")"
pdf_job=$(sed -n 's/^lx-//p' "$work/submit.txt")
result=$(job_state "$pdf_job")
[ "${result%%|*}" = completed ] || fail "PDF job: $result"
"$inspector" "$work/out/smoke-pdf.prn" >"$work/pdf.txt" || fail "PDF job output: $(cat "$work/pdf.txt")"
for line in '  @PJL SET ECONOMODE=ON' '  @PJL SET OUTBIN=UPPER' '  @PJL SET USERNAME="root"' '  @PJL SET PAPER=A4'; do
  grep -q -x -F -- "$line" "$work/pdf.txt" || fail "no '$line' in the PDF job"
done
"$compare" "$work/out/smoke-pdf.prn" "$work/pdf-expected.ppm" >/dev/null || fail "PDF pages differ from Ghostscript's"

# --- PWG raster at the paper's size, and a pixel or two off it -----------
cat "$work/page1.ppm" "$work/page2.ppm" >"$work/both.ppm"
"$ppm_to_pwg" "$work/both.ppm" "$work/exact.pwg" || fail "ppm_to_pwg"
print_file "$work/exact.pwg" image/pwg-raster smoke-pwg 1 color one-sided
result=$(job_state "$id")
[ "${result%%|*}" = completed ] || fail "PWG job: $result"
"$inspector" "$work/out/smoke-pwg.prn" >"$work/pwg.txt" || fail "PWG job output"
grep -q -x -F '  @PJL SET RENDERMODE=COLOR' "$work/pwg.txt" || fail "PWG job not in colour"
"$compare" "$work/out/smoke-pwg.prn" "$work/both.ppm" >/dev/null || fail "PWG pages differ from the input"

# 4958 x 7017, as Ghostscript's PWG device makes A4: padded and cropped.
pnmcut -width 4958 "$work/page1.ppm" | pnmpad -white -bottom 1 >"$work/off.ppm" || fail "netpbm"
pnmpad -white -right 2 "$work/off.ppm" | pnmcut -height 7016 >"$work/off-expected.ppm" || fail "netpbm"
"$ppm_to_pwg" "$work/off.ppm" "$work/off.pwg" || fail "ppm_to_pwg"
print_file "$work/off.pwg" image/pwg-raster smoke-off 1 color two-sided-long-edge
result=$(job_state "$id")
[ "${result%%|*}" = completed ] || fail "off-size PWG job: $result"
"$inspector" "$work/out/smoke-off.prn" >"$work/off.txt" || fail "off-size job output"
grep -q -x -F '  @PJL SET DUPLEX=ON' "$work/off.txt" || fail "two-sided not in the PJL header"
"$compare" "$work/out/smoke-off.prn" "$work/off-expected.ppm" >/dev/null || fail "off-size page not cropped/padded with white"

# A raster far from any paper size is refused with a message.
pnmcut -width 3000 "$work/page1.ppm" >"$work/narrow.ppm"
"$ppm_to_pwg" "$work/narrow.ppm" "$work/narrow.pwg" || fail "ppm_to_pwg"
print_file "$work/narrow.pwg" image/pwg-raster smoke-narrow 1 color one-sided
case $(job_state "$id") in
  "aborted|"*"3000x7016 pixels"*) ;;
  *) fail "narrow page not refused: $(job_state "$id")" ;;
esac

# --- Bad input aborts only its job, with a message ----------------------
printf '%%PDF-1.4\nthis is not a PDF\n' >"$work/fake.pdf"
printf '\211PNG\r\n\032\nbroken' >"$work/broken.png"
pnmscale 0.1 "$work/page1.ppm" | pnmtojpeg >"$work/page.jpg" || fail "netpbm jpeg"
head -c 3000 "$work/page.jpg" >"$work/cut.jpg"
for bad in "fake.pdf application/pdf No pages found" "broken.png image/png Broken PNG image" \
  "cut.jpg image/jpeg Broken JPEG image" "doc.ps text/plain Unsupported document"; do
  # shellcheck disable=SC2086 # the case's words on purpose
  set -- $bad
  print_file "$work/$1" "$2" "bad-$1" 1 color one-sided
  result=$(job_state "$id")
  case $result in
    "aborted|$3 $4"*) ;;
    *) fail "$1 as $2: $result" ;;
  esac
done
print_file "$work/page.jpg" image/jpeg smoke-jpeg 1 monochrome one-sided
result=$(job_state "$id")
[ "${result%%|*}" = completed ] || fail "JPEG after the bad ones: $result"

# --- The web interface's test page: the bundled page as a normal job -------
if command -v curl >/dev/null; then
  curl -s -c "$work/cookies" "http://localhost:$port/lx" >"$work/home.html" || fail "printer page"
  session=$(sed -n 's/.*name="session" value="\([0-9a-f]*\)".*/\1/p' "$work/home.html" | head -n 1)
  curl -s -b "$work/cookies" -d "session=$session&action=print-test-page" "http://localhost:$port/lx/" \
    >"$work/testpage.html" || fail "test page request"
  grep -q 'Test page printed' "$work/testpage.html" || fail "no test page: $(tail -n 5 "$work/server.log")"
  # The test page is a job like any other: its id from the printer's list.
  ipptool -c "$uri" "$tests/get-jobs.test" >"$work/jobs.txt" 2>&1 || fail "Get-Jobs: $(cat "$work/jobs.txt")"
  id=$(sed -n 's/^\([0-9]*\),"*Test Page"*$/\1/p' "$work/jobs.txt" | head -n 1)
  [ -n "$id" ] || fail "no test page job: $(cat "$work/jobs.txt")"
  result=$(job_state "$id")
  [ "${result%%|*}" = completed ] || fail "test page job: $result"
  "$inspector" "$work/out/Test Page.prn" >"$work/testpage.txt" || fail "test page output"
  grep -q '^Total: 1 pages' "$work/testpage.txt" || fail "test page: $(cat "$work/testpage.txt")"
else
  echo "note: no curl; the test page is not tried"
fi

# --- Cancel in the middle: the filter ends the page and the PJL job --------
# A document without end: only the cancel can end the job, however fast
# or slow the machine is.
cat >"$work/long.ps" <<'PS'
%!PS
<< /PageSize [595 842] >> setpagedevice
{ 0.5 0.2 0.7 setrgbcolor 72 72 400 600 rectfill showpage } loop
PS
print_file "$work/long.ps" application/postscript smoke-cancel 30 color one-sided
printing() { [ -s "$work/out/smoke-cancel.prn" ]; }
wait_until $bound "the job to reach the printer" printing
"$app" cancel -d lx -j "$id" || fail "cancel"
result=$(job_state "$id")
[ "${result%%|*}" = canceled ] || fail "cancel: $result"
"$inspector" "$work/out/smoke-cancel.prn" >"$work/cancel.txt" || fail "canceled job output"
grep -q '^Trailer at offset' "$work/cancel.txt" || fail "canceled job has no PJL trailer"

# --- Defaults: IPP to the resource file, the settings tool to IPP --------
ipptool -t -d value=on "$uri" "$tests/set-default.test" \
  >"$work/set.txt" 2>&1 || fail "Set-Printer-Attributes: $(cat "$work/set.txt")"
wait_until $bound "TonerSaveMode=ON in the resource file" grep -qx 'TonerSaveMode=ON' "$rc"
stop_server || fail "the server did not end within ${bound}s of SIGTERM"
ln -s "$cavrelo" "$work/cavrelo_LX6000"
"$work/cavrelo_LX6000" -rcfile "$rc" -md Thick -sb ON || fail "cavrelo on the printer's file"
start_server
ipptool -tv "$uri" "$tests/get-attrs.test" >"$work/attrs.txt" 2>&1
for attr in 'ostrel-toner-save-mode-default (keyword) = on' 'ostrel-skip-blank-default (keyword) = on' \
  'media-type=stationery-heavyweight'; do
  grep -q -F -- "$attr" "$work/attrs.txt" || fail "after restart, no '$attr'"
done
"$app" printers | grep -qx lx || fail "printer lost across the restart"

# The settings tool changes the file while the server runs: IPP follows, and
# a later default change by IPP keeps the tool's change.
"$work/cavrelo_LX6000" -rcfile "$rc" -bp ON || fail "cavrelo while running"
# The app looks at the file's time every two seconds.
enhanced() {
  ipptool -tv "$uri" "$tests/get-attrs.test" >"$work/attrs.txt" 2>&1
  grep -q -F 'ostrel-enhance-blk-prt-default (keyword) = on' "$work/attrs.txt"
}
wait_until $bound "the file change to be taken into IPP" enhanced
ipptool -t -d value=off "$uri" "$tests/set-default.test" >"$work/set.txt" 2>&1 || fail "Set-Printer-Attributes off"
wait_until $bound "TonerSaveMode=OFF in the resource file" grep -qx 'TonerSaveMode=OFF' "$rc"
grep -qx 'ZVEnhanceBlkPrt=ON' "$rc" || fail "the settings tool's change was lost: $(cat "$rc")"
grep -qx 'MediaType=Thick' "$rc" || fail "the settings tool's earlier change was lost: $(cat "$rc")"

# --- Nothing left behind --------------------------------------------------
[ -z "$(find "$work/state/spool" -name 'ostrel-job-*' 2>/dev/null)" ] || fail "job directories left"
[ -z "$(pgrep -P "$server")" ] || fail "children left: $(pgrep -a -P "$server")"
stop_server || fail "the server did not end within ${bound}s of SIGTERM"
echo "printer application smoke test passed"
