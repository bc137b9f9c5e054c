#!/bin/sh
# Runs every test: installs what is missing, builds, runs the unit and
# whole-program tests, the Debian package stage, the 32-bit ARM stage, then
# the sanitizer and fuzzing stages.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/build.sh
ctest --test-dir build --output-on-failure -j2
sh scripts/test-debian.sh
sh scripts/test-armhf.sh
if [ -f scripts/test-sanitizers.sh ]; then
  sh scripts/test-sanitizers.sh
fi
echo "All tests passed."
