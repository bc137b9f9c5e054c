#!/bin/sh
# Page placement of the LPRng filter wrapper on a real A4 sheet (600 dpi,
# 4960 x 7016): each page turned to the sheet's orientation, a page larger
# than the sheet shrunk and centred, a page that fits printed at 100 %
# (-Z scaling=auto, the default); every page scaled to the sheet
# (scaling=fit); 100 % from the corner (scaling=none). Each test page is filled
# edge to edge, so the box of its ink on the printed page is where the page
# went; it is checked against the box the rule gives (within 3 pixels). Pages
# larger than the sheet must also equal Ghostscript's own page fitting.
#
#   wrapper_fit_test.sh WRAPPER RASTERFILTER PWG_COMPARE
set -u
test_name='fit-test'
# shellcheck source=tests/e2e/wrapper_common.sh
. "$(dirname "$0")/wrapper_common.sh"
compare=$3
make_model A4M 'A4: 4960 7016'
printf '[A4M]\nPageSize=A4\nZVMonoColor=Color\n' >"$inf/zvA4Mrc"
run() { # document scaling
  "$wrapper" --model=A4M --printers-dir="$work/printers" --rasterfilter="$rasterfilter" \
    -Zscaling="$2" <"$1" >"$work/job.prn" 2>"$work/err.txt" ||
    fail "$(basename "$1") with scaling=$2: $(cat "$work/err.txt")"
  "$compare" --ink-box "$work/job.prn" >"$work/boxes.txt" || fail "cannot decode the job"
}

# Pages of the given sizes in points, each filled edge to edge.
pages_ps() {
  echo '%!PS'
  for size; do
    w=${size%x*} h=${size#*x}
    echo "<< /PageSize [$w $h] >> setpagedevice 0.2 0.4 0.8 setrgbcolor 0 0 $w $h rectfill showpage"
  done
}
# Landscape A4, Legal, Letter, A5 (fits) and landscape A5 (fits once turned).
sizes='842x595 612x1008 612x792 420x595 595x420'
# shellcheck disable=SC2086
pages_ps $sizes >"$work/pages.ps"
# A4 portrait page shown landscape by /Rotate 90: turned back, it fills the sheet.
cat >"$work/rotate.pdf" <<'PDF'
%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Rotate 90 /Contents 4 0 R >> endobj
4 0 obj << /Length 30 >> stream
0.2 0.4 0.8 rg 0 0 595 842 re f
endstream endobj
trailer << /Root 1 0 R >>
%%EOF
PDF

# The expected ink box "W H X0 Y0 X1 Y1" of a page of w x h points: turned when
# its orientation differs from the sheet's, scaled by s (auto: at most 1),
# centred. none: 100 %, at the lower left corner, cut at the sheet's edges.
expected_box() { # w h scaling
  awk -v w="$1" -v h="$2" -v mode="$3" 'BEGIN {
    W = 4960; H = 7016; k = 600 / 72
    if (mode == "none") {
      x1 = w * k; if (x1 > W) x1 = W; y0 = H - h * k; if (y0 < 0) y0 = 0
      printf "%d %d %d %d %d %d\n", W, H, 0, y0, x1 - 1, H - 1; exit
    }
    if ((w > h) != (W > H)) { t = w; w = h; h = t }
    s = W / (w * k); if (H / (h * k) < s) s = H / (h * k)
    if (mode == "auto" && s > 1) s = 1
    pw = w * k * s; ph = h * k * s
    printf "%d %d %d %d %d %d\n", W, H, (W - pw) / 2, (H - ph) / 2, (W + pw) / 2 - 1, (H + ph) / 2 - 1
  }'
}
check_boxes() { # scaling sizes...
  mode=$1
  shift
  page=0
  for size; do
    page=$((page + 1))
    want=$(expected_box "${size%x*}" "${size#*x}" "$mode")
    got=$(sed -n "${page}p" "$work/boxes.txt")
    echo "$want $got" | awk '{ for (i = 1; i <= 6; i++) { d = $i - $(i + 6); if (d < -3 || d > 3) exit 1 } }' ||
      fail "scaling=$mode, page $page ($size pt): ink box $got, expected $want"
  done
  [ "$(wc -l <"$work/boxes.txt")" -eq $# ] || fail "scaling=$mode: $(wc -l <"$work/boxes.txt") pages, not $#"
}
reference() { # document [gs options]: Ghostscript's rendering on the A4 sheet
  doc=$1
  shift
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 -g4960x7016 -dFIXEDMEDIA "$@" \
    -sstdout=%stderr -sOutputFile=- "$doc"
}

# shellcheck disable=SC2086
{
  run "$work/pages.ps" auto
  check_boxes auto $sizes
  # The first three pages are larger than the sheet: Ghostscript's own fitting.
  pages_ps 842x595 612x1008 612x792 >"$work/large.ps"
  run "$work/large.ps" auto
  reference "$work/large.ps" -dFitPage | "$compare" "$work/job.prn" - >/dev/null ||
    fail "scaling=auto: large pages differ from Ghostscript's fitted rendering"
  run "$work/rotate.pdf" auto
  check_boxes auto 842x595
  # Without -Z scaling the default is auto.
  "$wrapper" --model=A4M --printers-dir="$work/printers" --rasterfilter="$rasterfilter" \
    <"$work/rotate.pdf" >"$work/default.prn" 2>/dev/null || fail "default scaling"
  cmp -s "$work/job.prn" "$work/default.prn" || fail "the default is not scaling=auto"
  run "$work/pages.ps" fit
  check_boxes fit $sizes
  pages_ps 420x595 612x1008 >"$work/none.ps"
  run "$work/none.ps" none
  check_boxes none 420x595 612x1008
}
echo "PASS: pages turned, shrunk only when larger, centred (auto); scaled (fit); as they are (none)"
