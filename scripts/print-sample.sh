#!/bin/sh
# The main job: builds the programs if needed, renders the bundled sample
# document at the sample model's raster size and prints it with rasterfilter
# into out/sample-job.prn, the byte stream a printer would receive.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
[ -x build/filter/rasterfilter ] || sh scripts/build.sh
ninja -C build >/dev/null

MODEL=LX6000
export OSTREL_PRINTERS_DIR="$PWD/models"
INF="$OSTREL_PRINTERS_DIR/$MODEL/inf"
PAGESIZE=$(sed -n "s/^PageSize=//p" "$INF/zv${MODEL}rc")
SIZE=$(awk -v p="$PAGESIZE" '$1 == p ":" { print $2 "x" $3; exit }' "$INF/paperinf")
mkdir -p out
echo "Rendering samples/sample.ps at $SIZE pixels ($PAGESIZE, 600 dpi)"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 -g"$SIZE" -dFIXEDMEDIA \
   -sstdout=%stderr -sOutputFile=- samples/sample.ps |
  TITLE="Sample page" OWNER="${USER:-root}" \
  build/filter/rasterfilter -pi "$INF/paperinf" -rc "$INF/zv${MODEL}rc" > out/sample-job.prn
echo "Printed job: out/sample-job.prn ($(wc -c < out/sample-job.prn) bytes)"
