#!/bin/sh
# The main job: builds the programs if needed, prints the bundled sample
# document through the LPRng filter wrapper's pipeline (Ghostscript at the
# sample model's raster size, then rasterfilter) into out/sample-job.prn, the
# byte stream a printer would receive, and checks it with the job inspector,
# which writes a PNG preview of every page into out/.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
if [ ! -x build/tools/ostrel-lprng-filter ] || [ ! -x build/tools/pwgjobinspect ]; then
  sh scripts/build.sh
fi
ninja -C build >/dev/null

MODEL=LX6000
DOCUMENT=samples/sample.ps
mkdir -p out
rm -f out/sample-job.prn out/sample-job.txt out/page-*.png

# The wrapper is what LPRng runs for each job: the same arguments a queue
# with ":if=.../ostrel-lprng-filter --model=LX6000" receives (-n user, -J
# title, -Z options), the document on standard input, the printer on
# standard output.
echo "Printing $DOCUMENT with model $MODEL (model files in models/$MODEL/inf)"
build/tools/ostrel-lprng-filter --model="$MODEL" --printers-dir="$PWD/models" \
  -n"${USER:-$(id -un)}" -J"Sample page" <"$DOCUMENT" >out/sample-job.prn

echo
build/tools/pwgjobinspect -o out out/sample-job.prn | tee out/sample-job.txt
echo
echo "Printer job:      out/sample-job.prn ($(wc -c <out/sample-job.prn) bytes)"
echo "Inspector report: out/sample-job.txt"
echo "Page previews:    $(ls out/page-*.png | tr '\n' ' ')"
