#!/bin/sh
# End-to-end test with a live LPRng lpd on loopback.
#
#   lprng_e2e.sh WRAPPER RASTERFILTER INSPECTOR PWG_COMPARE MODELS_DIR
#
# Runs lpd in private mount, UTS and PID namespaces (its /etc/lprng/lpd.conf is
# a private file bind-mounted over the system one; everything in the PID
# namespace ends with the test), with queues whose :if= filter is the wrapper
# and whose devices are plain files. Prints a multi-page PostScript document
# and a PDF on two queues at once, a cancelled job and a text file, and checks
# the device files: the PJL header carries the job options, every page decoded
# by libcups equals Ghostscript's own rendering at the model's raster size
# (fitted to the sheet where a page is larger), a cancelled job still ends with
# the PJL trailer, and an unprintable document is removed rather than retried,
# a queue without its model files holds its job, and two jobs of one model with
# different -Z choices at once each get their own settings. Every wait is
# for an event (a queue's state, a file's contents) with a bound that only a
# hang reaches. Exit status 77 means skipped; E2E_KEEP=1 keeps the work
# directory.
set -u
export PATH="$PATH:/usr/sbin:/sbin"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [ "${1:-}" != --inside ]; then
  [ $# -eq 5 ] || fail "usage: $0 WRAPPER RASTERFILTER INSPECTOR PWG_COMPARE MODELS_DIR"
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the LPRng end-to-end test runs lpd and needs root"
    exit 77
  fi
  if ! command -v unshare >/dev/null 2>&1 ||
    ! unshare --mount --uts --pid --fork --mount-proc true 2>/dev/null; then
    echo "SKIP: mount, UTS and PID namespaces (unshare) are not available"
    exit 77
  fi
  for program in lpd checkpc lpr lpq lprm gs; do
    command -v "$program" >/dev/null 2>&1 ||
      fail "$program is missing (scripts/install-deps.sh installs lprng and ghostscript)"
  done

  # Everything lives in one directory that lpd's user (daemon:lp) can read:
  # copies of the programs and model files, the configuration, the spool
  # directories and the device files.
  work=$(mktemp -d /tmp/ostrel-lprng-e2e.XXXXXX) || fail "mktemp"
  [ -n "${E2E_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/bin" "$work/printers" "$work/dev" "$work/docs" "$work/out" "$work/tmp"
  cp "$1" "$work/bin/ostrel-lprng-filter"
  # The filter goes in through a shim: lpd delivers its cancel signals to the
  # whole process group, and a sanitizer build's exit-time leak scan, which
  # stops the process with ptrace, can deadlock with them. Leak checking of
  # the filter is left to the other tests; everything else stays checked.
  cp "$2" "$work/bin/rasterfilter.bin"
  cat >"$work/bin/rasterfilter" <<'SHIM'
#!/bin/sh
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export ASAN_OPTIONS
exec "$0.bin" "$@"
SHIM
  cp -R "$5/LX6000" "$work/printers/LX6000"
  # A second model directory for a grey Letter queue; its resource file names
  # the LX6000 section, so the paper files are the LX6000 ones.
  mkdir -p "$work/printers/LX6000G/inf"
  cp "$5/LX6000/inf/paperinf" "$5/LX6000/inf/ImagingArea" "$5/LX6000/inf/PaperDimension" \
    "$work/printers/LX6000G/inf/"
  sed -e 's/^PageSize=.*/PageSize=Letter/' -e 's/^ZVMonoColor=.*/ZVMonoColor=Mono/' \
    "$5/LX6000/inf/zvLX6000rc" >"$work/printers/LX6000G/inf/zvLX6000Grc"
  chmod -R a+rX "$work"
  chmod 755 "$work/bin/"*
  chmod 1777 "$work/tmp"
  for queue in q1 q2 q3 q4; do
    : >"$work/dev/$queue"
    chown daemon "$work/dev/$queue"
  done

  port=$((20000 + $$ % 20000))
  # A hung daemon or filter cannot outlive the test: ending the namespace ends them.
  timeout -k 10 840 unshare --mount --uts --pid --fork --mount-proc \
    sh "$0" --inside "$work" "$port" "$3" "$4"
  exit $?
fi

# --- Inside the namespaces ------------------------------------------------
work=$2
port=$3
inspector=$4
compare=$5
filter="$work/bin/ostrel-lprng-filter --printers-dir=$work/printers --tmpdir=$work/tmp"

cat >"$work/lpd.conf" <<EOF
lpd_listen_port=127.0.0.1%$port
lpd_port=$port
unix_socket_path=off
printcap_path=$work/printcap
lpd_printcap_path=$work/printcap
lockfile=$work/lpd.lock
perms_path=$work/lpd.perms
server_tmp_dir=$work/spool
EOF
echo "DEFAULT ACCEPT" >"$work/lpd.perms"
cat >"$work/printcap" <<EOF
q1:lp=$work/dev/q1:if=$filter --model=LX6000:sd=$work/spool/q1:sh:mx=0
q2:lp=$work/dev/q2:if=$filter --model=LX6000G:sd=$work/spool/q2:sh:mx=0
q3:lp=$work/dev/q3:if=$filter --model=LX6000:sd=$work/spool/q3:sh:mx=0
q4:lp=$work/dev/q4:if=$filter --model=MISSING:sd=$work/spool/q4:sh:mx=0
EOF

mount --bind "$work/lpd.conf" /etc/lprng/lpd.conf || fail "cannot bind-mount lpd.conf"
hostname localhost
checkpc -f >"$work/checkpc.log" 2>&1
lpd -F >"$work/lpd.log" 2>&1 &
lpd_pid=$!
stop_lpd() {
  kill "$lpd_pid" 2>/dev/null
  wait "$lpd_pid" 2>/dev/null
}
trap stop_lpd EXIT

at() { echo "$1@localhost%$port"; }
# The bound of every wait, in seconds: reached only by a hang.
bound=300
limit=$(($(date +%s) + bound))
until lpq -P"$(at q1)" >/dev/null 2>&1; do
  kill -0 "$lpd_pid" 2>/dev/null || fail "lpd ended at start: $(cat "$work/lpd.log")"
  [ "$(date +%s)" -le "$limit" ] || fail "lpd does not answer on port $port: $(cat "$work/lpd.log")"
  sleep 0.2
done

# Waits until the queue has no job and no filter of ours runs any more.
drain() {
  limit=$(($(date +%s) + bound))
  while :; do
    status=$(lpq -P"$(at "$1")" 2>/dev/null)
    case $status in
      *'Server: pid'* | *'Unspooler: pid'*) ;;
      *'no printable jobs in queue'*) break ;;
    esac
    [ "$(date +%s)" -le "$limit" ] || fail "queue $1 did not drain: $(lpq -l -P"$(at "$1")")"
    sleep 0.5
  done
  limit=$(($(date +%s) + bound))
  while pgrep -f "printers-dir=$work/printers --tmpdir=$work/tmp --model=" >/dev/null 2>&1; do
    [ "$(date +%s)" -le "$limit" ] ||
      fail "a filter of queue $1 did not end: $(ps -eo pid,ppid,stat,etime,args | cut -c1-200)"
    sleep 0.2
  done
}

# --- Documents, written here so that the test owns them -------------------
cat >"$work/docs/colour.ps" <<'EOF'
%!PS-Adobe-3.0
%%Pages: 3
/Helvetica-Bold findfont 40 scalefont setfont
1 1 3 {
  /n exch def
  n 3 div 0.3 1 n 3 div sub setrgbcolor 60 500 470 250 rectfill
  0 1 9 { /i exch def i 9 div 1 0 sethsbcolor 60 i 45 mul add 100 40 360 rectfill } for
  0 setgray 80 780 moveto (Colour page ) show n 1 string cvs show
  3 setlinewidth 300 300 80 0 360 arc stroke
  showpage
} for
EOF
cat >"$work/docs/grey.ps" <<'EOF'
%!PS
/Times-Roman findfont 30 scalefont setfont
1 1 2 {
  /n exch def
  0 1 20 { /i exch def i 20 div setgray 50 i 30 mul add 100 25 500 rectfill } for
  0.2 0.6 0.1 setrgbcolor 300 650 moveto (PDF page ) show n 1 string cvs show
  showpage
} for
EOF
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$work/docs/grey.pdf" \
  "$work/docs/grey.ps" || fail "cannot make the PDF"
# Without end: only the cancel can end this job, however fast the machine.
cat >"$work/docs/endless.ps" <<'EOF'
%!PS
/Helvetica findfont 60 scalefont setfont
0 { 1 add /n exch def 0.9 0.5 0.1 setrgbcolor 50 50 500 700 rectfill
  0 setgray 100 400 moveto (Endless job page ) show n 9 string cvs show showpage n } loop
EOF
printf 'A plain text file: the printer takes PostScript and PDF only.\n' >"$work/docs/notes.txt"
chmod -R a+rX "$work/docs"

# Renders a document with Ghostscript at a raster size and compares it with
# the pages on a device. A page larger than the sheet is fitted to it, as
# Ghostscript's own -dFitPage does.
compare_pages() { # device document WxH [--gray] [gs options...]
  device=$1 document=$2 size=$3
  shift 3
  gray=
  [ "${1:-}" = --gray ] && gray=--gray && shift
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 -g"$size" -dFIXEDMEDIA "$@" \
    -sstdout=%stderr -sOutputFile=- "$document" | "$compare" "$device" - ${gray:+"$gray"}
}
expect_line() { # file line
  grep -q -x -F -- "$2" "$1" || fail "$(basename "$1"): no line '$2'"
}

# --- Two jobs on two queues at once ---------------------------------------
lpr -P"$(at q1)" -J"E2E colour" -Zredval=14,outputtray=OFF "$work/docs/colour.ps" ||
  fail "lpr q1"
lpr -P"$(at q2)" -J"E2E grey" -Zpassword=4321 "$work/docs/grey.pdf" || fail "lpr q2"
both_seen=0
for _ in 1 2 3 4 5 6 7 8 9 10; do
  if lpq -P"$(at q1)" | grep -q active && lpq -P"$(at q2)" | grep -q active; then
    both_seen=1
    break
  fi
  sleep 0.2
done
drain q1
drain q2
[ $both_seen -eq 1 ] || echo "note: the two jobs were not seen active at the same moment"

"$inspector" -o "$work/out" "$work/dev/q1" >"$work/q1.txt" ||
  fail "q1 device: $(cat "$work/q1.txt")"
for line in '  @PJL SET HOLD=OFF' '  @PJL SET USERNAME="root"' '  @PJL SET JOBNAME="E2E colour"' \
  '  @PJL JOB NAME="E2E colour"' '  @PJL SET SPECIALRED=0x00F7F7' '  @PJL SET PAPER=A4' \
  '  @PJL SET RENDERMODE=COLOR' '  @PJL SET OUTBIN=UPPER' '  @PJL SET FINISH=NONE' \
  '  @PJL ENTER LANGUAGE=PWGRASTER' 'Raster stream: sync word RaS2' \
  'Total: 3 pages, line data '*; do
  case $line in
    *'*') grep -q "^${line%\*}" "$work/q1.txt" || fail "q1: no line '$line'" ;;
    *) expect_line "$work/q1.txt" "$line" ;;
  esac
done
grep -q 'EOJ NAME="E2E colour"' "$work/q1.txt" || fail "q1: no EOJ NAME in the trailer"
compare_pages "$work/dev/q1" "$work/docs/colour.ps" 4960x7016 || fail "q1 pages differ"

"$inspector" "$work/dev/q2" >"$work/q2.txt" || fail "q2 device: $(cat "$work/q2.txt")"
for line in '  @PJL SET HOLD=STORE' '  @PJL SET HOLDTYPE=PRIVATE' '  @PJL SET HOLDKEY=4321' \
  '  @PJL SET JOBNAME="E2E grey"' '  @PJL SET PAPER=LETTER' '  @PJL SET RENDERMODE=GRAYSCALE'; do
  expect_line "$work/q2.txt" "$line"
done
grep -q '^Total: 2 pages' "$work/q2.txt" || fail "q2: not 2 pages: $(tail -1 "$work/q2.txt")"
grep -q 'OUTBIN\|SPECIALRED' "$work/q2.txt" && fail "q2: options of the q1 job leaked"
# The PDF's pages are A4, taller than Letter: shrunk to fit the sheet.
compare_pages "$work/dev/q2" "$work/docs/grey.pdf" 5100x6600 --gray -dFitPage || fail "q2 pages differ"
echo "ok: two queues at once: 3 colour A4 pages and 2 grey A4 pages fitted to Letter equal Ghostscript's"

# --- A job cancelled with lprm while it prints ----------------------------
lpr -P"$(at q3)" -J"E2E cancel" "$work/docs/endless.ps" || fail "lpr q3"
limit=$(($(date +%s) + bound))
until [ -s "$work/dev/q3" ]; do
  [ "$(date +%s)" -le "$limit" ] || fail "the endless job never started: $(lpq -l -P"$(at q3)")"
  sleep 0.1
done
timeout $bound lprm -P"$(at q3)" all >/dev/null || fail "lprm"
# The wrapper ends within 30 s of the cancel (it kills what still runs then).
drain q3
"$inspector" "$work/dev/q3" >"$work/q3.txt" 2>&1 || fail "q3 device: $(cat "$work/q3.txt")"
pages=$(sed -n 's/^Total: \([0-9]*\) pages.*/\1/p' "$work/q3.txt")
[ "$(tail -c 10 "$work/dev/q3" | od -An -c | tr -d ' \n')" = '033%-12345X\n' ] ||
  fail "the cancelled job does not end with the PJL trailer"
if grep -q '^Termination block' "$work/q3.txt"; then how="inside a page"; else how="between pages"; fi
echo "ok: an endless job cancelled $how after $pages pages; the device ends with the PJL trailer"

# --- A document the printer cannot take is removed, not retried -----------
before=$(wc -c <"$work/dev/q1")
lpr -P"$(at q1)" -J"E2E text" "$work/docs/notes.txt" || fail "lpr text"
drain q1
[ "$(wc -c <"$work/dev/q1")" -eq "$before" ] || fail "the text job reached the printer"
# The wrapper's message reaches the queue status once: the job was not retried.
status_file=$work/spool/q1/status.pr
[ "$(grep -c 'neither PostScript nor PDF' "$status_file")" -eq 1 ] ||
  fail "the refused job's message is not in the status once: $(tail -20 "$status_file")"
grep -q "filter exit status 'JREMOVE'" "$status_file" || fail "the text job did not end JREMOVE"
echo "ok: a text job is refused with a message and removed from the queue"

# --- A queue whose model is missing holds its job ---------------------------
lpr -P"$(at q4)" -J"E2E held" "$work/docs/grey.ps" || fail "lpr q4"
drain q4
lpq -P"$(at q4)" | grep -q '^hold ' || fail "the job of a misconfigured queue is not held: $(lpq -l -P"$(at q4)")"
grep -q "cannot read model file $work/printers/MISSING/inf/zvMISSINGrc" "$work/spool/q4/status.pr" ||
  fail "no message about the missing model in the status of q4"
[ ! -s "$work/dev/q4" ] || fail "the misconfigured queue wrote to its printer"
echo "ok: a queue with a missing model holds its job with a message"

# --- Two jobs of one model with different -Z choices at once ----------------
cp "$work/printers/LX6000/inf/zvLX6000rc" "$work/rc.before"
q1_before=$(wc -c <"$work/dev/q1")
q3_before=$(wc -c <"$work/dev/q3")
lpr -P"$(at q1)" -J"E2E choices 1" -Zduplex=long,color=mono "$work/docs/grey.ps" || fail "lpr q1 choices"
lpr -P"$(at q3)" -J"E2E choices 2" -Zpaper=Letter,ts=on,nosuchkey=1 "$work/docs/grey.ps" ||
  fail "lpr q3 choices"
drain q1
drain q3
tail -c +$((q1_before + 1)) "$work/dev/q1" >"$work/out/choices1.prn"
tail -c +$((q3_before + 1)) "$work/dev/q3" >"$work/out/choices2.prn"
"$inspector" "$work/out/choices1.prn" >"$work/choices1.txt" || fail "choices 1: $(cat "$work/choices1.txt")"
"$inspector" "$work/out/choices2.prn" >"$work/choices2.txt" || fail "choices 2: $(cat "$work/choices2.txt")"
for line in '  @PJL SET JOBNAME="E2E choices 1"' '  @PJL SET DUPLEX=ON' '  @PJL SET RENDERMODE=GRAYSCALE' \
  '  @PJL SET PAPER=A4' '  @PJL SET ECONOPRINT=OFF'; do
  expect_line "$work/choices1.txt" "$line"
done
for line in '  @PJL SET JOBNAME="E2E choices 2"' '  @PJL SET DUPLEX=OFF' '  @PJL SET RENDERMODE=COLOR' \
  '  @PJL SET PAPER=LETTER' '  @PJL SET ECONOMODE=ON'; do
  expect_line "$work/choices2.txt" "$line"
done
grep -q '^  Width 4960, Height 7016, BitsPerColor 8, BitsPerPixel 8,' "$work/choices1.txt" ||
  fail "choices 1: pages not grey A4"
grep -q '^  Width 5100, Height 6600, BitsPerColor 8, BitsPerPixel 24,' "$work/choices2.txt" ||
  fail "choices 2: pages not colour Letter"
compare_pages "$work/out/choices2.prn" "$work/docs/grey.ps" 5100x6600 || fail "choices 2: pages differ"
grep -q "ignoring unknown -Z option 'nosuchkey'" "$work/spool/q3/status.pr" ||
  fail "the unknown -Z key is not in the queue status"
cmp -s "$work/rc.before" "$work/printers/LX6000/inf/zvLX6000rc" || fail "a job changed the model's resource file"
echo "ok: two jobs of one model with different -Z choices at once: grey duplex A4 and colour Letter"

# Every job, the cancelled one too, removed its temporary directory.
[ -z "$(ls -A "$work/tmp")" ] || fail "temporary files left behind: $(ls -A "$work/tmp")"

echo "PASS: LPRng end to end"
