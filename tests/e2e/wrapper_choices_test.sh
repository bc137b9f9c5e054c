#!/bin/sh
# The job's own choices of the model's settings through the LPRng filter
# wrapper, without a spooler: each -Z choice reaches the job's PJL header and
# page headers, the model's resource file stays byte for byte as it was, and
# the job's copy of it is gone afterwards. Refused and hostile choices
# (quotes, newlines, $(...), patterns, very long values, unknown keys) are
# reported and left out: the job prints with the printer's settings, and
# nothing of them reaches a shell or a path.
#
#   wrapper_choices_test.sh WRAPPER RASTERFILTER INSPECTOR PWG_COMPARE
set -u
test_name='choices-test'
# shellcheck source=tests/e2e/wrapper_common.sh
. "$(dirname "$0")/wrapper_common.sh"
inspector=$3
compare=$4
# A small model (A4 120x170, Letter 127x165 pixels) with a function list.
make_model TINY 'Letter: 127 165' 'A4: 120 170'
mkdir -p "$work/tmp"
printf '[TINY]\nPageSize=A4\nZVMonoColor=Auto\nCopies=1\nCollate=OFF\n' >"$inf/zvTINYrc"
cat >"$inf/zvTINYfunc" <<'FUNC'
[SelectionItem]
MediaType = {Plain,Thin,Thick}
PageSize = {A4,Letter}
ZVResolution = {Normal,Fine}
Copies = {"1~9"}
Collate = {OFF,ON}
ZVMonoColor = {Auto,FullColor,Mono}
TonerSaveMode = {OFF,ON}
ZVDuplex = {None,DuplexTumble,DuplexNoTumble}
FUNC
cp "$inf/zvTINYrc" "$work/rc.original"
cat >"$work/doc.ps" <<'PS'
%!PS
1 1 3 { /n exch def n 3 div 0.2 0.7 setrgbcolor 0 0 20 n mul 30 rectfill showpage } for
PS
run() { # -Z arguments...: the job in $work/job.prn, its listing in $work/job.txt
  "$wrapper" --model=TINY --printers-dir="$work/printers" --rasterfilter="$rasterfilter" \
    --tmpdir="$work/tmp" "$@" acct <"$work/doc.ps" >"$work/job.prn" 2>"$work/err.txt" ||
    fail "$*: status $?: $(cat "$work/err.txt")"
  "$inspector" "$work/job.prn" >"$work/job.txt" || fail "$*: $(cat "$work/job.txt")"
  cmp -s "$inf/zvTINYrc" "$work/rc.original" || fail "$*: the model's resource file changed"
  [ -z "$(ls -A "$work/tmp")" ] || fail "$*: the job's files were left: $(ls -A "$work/tmp")"
}
expect() { # what line...: each line must be in the job's listing
  what=$1
  shift
  for line; do
    grep -q -x -F -- "$line" "$work/job.txt" || fail "$what: no line '$line' in the job"
  done
}
pages() { sed -n 's/^Total: \([0-9]*\) pages.*/\1/p' "$work/job.txt"; }

# --- The printer's settings, as a baseline ----------------------------------
run
expect "no choice" '  @PJL SET PAPER=A4' '  @PJL SET RENDERMODE=COLOR' '  @PJL SET DUPLEX=OFF' \
  '  @PJL SET MEDIATYPE=REGULAR' '  @PJL SET ECONOPRINT=OFF' '  @PJL SET APTMODE=ON'
grep -q '^  @PJL' "$work/job.txt" || fail "no PJL header"
grep '^  @PJL' "$work/job.txt" >"$work/baseline.pjl"
[ "$(pages)" -eq 3 ] || fail "baseline: $(pages) pages"

# --- A table of choices: the -Z arguments, then lines the job must show -----
while IFS='|' read -r choices lines; do
  [ -n "$choices" ] || continue
  # shellcheck disable=SC2086 # one -Z argument per word
  run $choices
  old_ifs=$IFS
  IFS=';'
  # shellcheck disable=SC2086 # the expected lines, separated by ';'
  expect "$choices" $lines
  IFS=$old_ifs
done <<'TABLE'
-Zduplex=long|  @PJL SET DUPLEX=ON;  Width 120, Height 170, BitsPerColor 8, BitsPerPixel 24, BytesPerLine 360, ColorSpace 19 (sRGB), NumColors 3
-Zduplex=short|  @PJL SET DUPLEX=ON
-Zduplex=DuplexNoTumble|  @PJL SET DUPLEX=ON
-ZDUPLEX=None|  @PJL SET DUPLEX=OFF
-Zcolor=mono|  @PJL SET RENDERMODE=GRAYSCALE;  Width 120, Height 170, BitsPerColor 8, BitsPerPixel 8, BytesPerLine 120, ColorSpace 18 (sGray), NumColors 1
-Zcorm=Mono|  @PJL SET RENDERMODE=GRAYSCALE
-Zpaper=Letter|  @PJL SET PAPER=LETTER;  PwgRaster, MediaType "auto", MediaColor "", HWResolution 600x600 dpi, PageSize 612x792 pt;  Width 127, Height 165, BitsPerColor 8, BitsPerPixel 24, BytesPerLine 381, ColorSpace 19 (sRGB), NumColors 3
-Zpt=Letter|  @PJL SET PAPER=LETTER
-Zmediatype=Thick|  @PJL SET MEDIATYPE=THICK
-Zts=on|  @PJL SET ECONOMODE=ON
-Zresolution=normal|  @PJL SET APTMODE=OFF
-Zduplex=short,color=mono -Zpaper=Letter,password=12|  @PJL SET DUPLEX=ON;  @PJL SET RENDERMODE=GRAYSCALE;  @PJL SET PAPER=LETTER;  @PJL SET HOLDKEY=12;  Width 127, Height 165, BitsPerColor 8, BitsPerPixel 8, BytesPerLine 127, ColorSpace 18 (sGray), NumColors 1
-Zpaper=Letter,paper=A4|  @PJL SET PAPER=A4
TABLE

# Letter pages are Ghostscript's Letter rendering, pixel for pixel.
run -Zpaper=Letter
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 -g127x165 -dFIXEDMEDIA -sstdout=%stderr \
  -sOutputFile=- "$work/doc.ps" | "$compare" "$work/job.prn" - >/dev/null ||
  fail "paper=Letter: pages differ from Ghostscript's Letter rendering"

# --- Copies ----------------------------------------------------------------
# Uncollated: rasterfilter repeats each page. Collated: the whole document
# once per copy; two-sided, each copy starts on a new sheet.
run -Zcopies=2
[ "$(pages)" -eq 6 ] || fail "copies=2: $(pages) pages"
run -Zcopies=2,collate=on
[ "$(pages)" -eq 6 ] || fail "copies=2,collate=on: $(pages) pages"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 -g120x170 -dFIXEDMEDIA -sstdout=%stderr \
  -sOutputFile=- "$work/doc.ps" "$work/doc.ps" | "$compare" "$work/job.prn" - >/dev/null ||
  fail "copies=2,collate=on: pages are not the document twice"
run -Zcopies=3,collate=on,duplex=long
[ "$(pages)" -eq 11 ] || fail "copies=3,collate=on,duplex=long: $(pages) pages, not 3 + blank back, twice, + 3"
# The sheets decoded: [1|2] [3|blank] [1|2] [3]; the blank back is white.
# (Short-edge binding: back sides are not turned.)
run -Zcopies=2,collate=on,duplex=short
{
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 -g120x170 -dFIXEDMEDIA -sstdout=%stderr \
    -sOutputFile=- "$work/doc.ps"
  printf 'P6\n120 170\n255\n'
  head -c $((120 * 170 * 3)) /dev/zero | tr '\0' '\377'
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 -g120x170 -dFIXEDMEDIA -sstdout=%stderr \
    -sOutputFile=- "$work/doc.ps"
} >"$work/sheets.ppm"
"$compare" "$work/job.prn" "$work/sheets.ppm" >/dev/null ||
  fail "copies=2,collate=on,duplex=short: sides are not pages 1 2 3, a blank back, 1 2 3"

# --- Refused and hostile choices: reported, left out, never run -------------
marker=$work/ran
long=$(head -c 5000 /dev/zero | tr '\0' 'L')
newline='long
PageSize=Letter'
for choice in 'duplex="long"' "duplex='long'" "duplex=$newline" "duplex=\$(touch $marker)" \
  "paper=\`touch $marker\`" 'paper=*' 'paper=Lett*' "paper=$long" "paper=../../../etc/passwd" \
  'copies=1;touch' 'copies=99' 'copies=2x' 'color=purple' 'md=Glossy' 'Paper[1]=Letter' \
  "nosuchkey=1" "$long=1" '*=*' '=Letter'; do
  run "-Z$choice"
  grep '^  @PJL' "$work/job.txt" | cmp -s - "$work/baseline.pjl" ||
    fail "-Z$(printf '%.40s' "$choice"): the job's settings changed: $(grep '^  @PJL' "$work/job.txt")"
  grep -q "^ostrel-lprng-filter: ignoring" "$work/err.txt" ||
    fail "-Z$(printf '%.40s' "$choice"): not reported: $(cat "$work/err.txt")"
  [ "$(grep -c . "$work/err.txt")" -le 3 ] || fail "-Z$(printf '%.40s' "$choice"): messages: $(cat "$work/err.txt")"
  [ "$(wc -c <"$work/err.txt")" -lt 2000 ] || fail "-Z$(printf '%.40s' "$choice"): a message is not cut"
  [ ! -e "$marker" ] || fail "-Z$(printf '%.40s' "$choice"): a value ran a command"
done
# A refused choice leaves the others in force.
run -Zduplex=sideways,color=mono
expect "a refused choice beside a good one" '  @PJL SET RENDERMODE=GRAYSCALE' '  @PJL SET DUPLEX=OFF'
grep -q "ignoring -Z duplex=sideways: ZVDuplex does not offer this value" "$work/err.txt" ||
  fail "the refused choice is not named: $(cat "$work/err.txt")"

# --- A model without its function list holds a job that makes choices -------
mv "$inf/zvTINYfunc" "$work/func.saved"
"$wrapper" --model=TINY --printers-dir="$work/printers" --rasterfilter="$rasterfilter" \
  --tmpdir="$work/tmp" -Zduplex=long <"$work/doc.ps" >"$work/job.prn" 2>"$work/err.txt"
status=$?
[ $status -eq 6 ] || fail "no function list: status $status, not 6: $(cat "$work/err.txt")"
grep -q "cannot check the job's -Z options" "$work/err.txt" || fail "no function list: $(cat "$work/err.txt")"
[ ! -s "$work/job.prn" ] || fail "no function list: the held job wrote to the printer"
mv "$work/func.saved" "$inf/zvTINYfunc"
echo "PASS: -Z choices reach the job, the model's file stays as it was, refused choices are left out"
