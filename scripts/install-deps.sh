#!/bin/sh
# Installs the Debian packages the build, the tests and the sample job need,
# when any of them is missing. Runs as root on a fresh Debian machine.
set -eu

PACKAGES="cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev \
libcups2-dev libpng-dev ghostscript lprng netpbm valgrind procps util-linux hostname"

missing=""
for package in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done

if [ -n "$missing" ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq $missing
fi
