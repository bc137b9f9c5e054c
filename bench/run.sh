#!/bin/sh
# The benchmark, in one command from the repository root:
#
#   sh bench/run.sh [--runs N] [--only text,vector,colour,white,noise,multi,copies,pipe,a3-1200]
#                   [--output pipe|file]
#
# Installs what it needs (as root, with apt-get, when missing), builds the
# filter and the benchmark tools in build-bench/, renders the pages once
# (cached in bench/.cache/), times cat, the libcups encoder and rasterfilter
# on every page, interleaved, verifying every output with libcups, prints the
# table, then runs the microbenchmarks on the same pages. Set MICRO=0 to
# skip the microbenchmarks.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
cache=$root/bench/.cache
build=$root/build-bench
mkdir -p "$cache"

sh scripts/install-deps.sh
# Real documents to render: Ghostscript's colour management guide and the
# default test page of cups-filters (unpacked into the cache, not installed).
if [ ! -e /usr/share/doc/ghostscript/GS9_Color_Management.pdf ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ghostscript-doc >/dev/null ||
    echo "note: ghostscript-doc not installed; the text and colour pages fall back to samples/sample.ps"
fi
testpage=usr/share/cups/data/default-testpage.pdf
if [ ! -e "/$testpage" ] && [ ! -e "$cache/cups-filters/$testpage" ]; then
  if (cd "$cache" && apt-get download cups-filters >/dev/null 2>&1); then
    dpkg-deb -x "$cache"/cups-filters_*.deb "$cache/cups-filters"
    rm -f "$cache"/cups-filters_*.deb
  else
    echo "note: cups-filters not downloadable; the vector page falls back to samples/sample.ps"
  fi
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" rasterfilter pwg_cups_encode pwg_verify make_page measure micro_bench >/dev/null

python3 bench/bench.py --build "$build" --cache "$cache" "$@"

if [ "${MICRO:-1}" != 0 ]; then
  echo
  echo "Microbenchmarks (real lines of the rendered pages):"
  pages=""
  for page in text vector colour white noise; do
    pages="$pages${pages:+,}$page=$cache/$page-4960x7016.ppm"
  done
  OSTREL_BENCH_PAGES=$pages "$build/bench/micro_bench" --benchmark_min_time=0.2
fi
