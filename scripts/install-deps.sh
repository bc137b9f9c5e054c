#!/bin/sh
# Installs the Debian packages the build, the tests and the sample job need,
# when any of them is missing. Runs as root on a fresh Debian machine.
set -eu

PACKAGES="cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev \
libcups2-dev libpng-dev ghostscript lprng netpbm valgrind procps util-linux hostname \
cups-daemon cups-filters cups-ipp-utils libpappl-dev python3 iproute2 chromium"

missing=""
for package in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done

export DEBIAN_FRONTEND=noninteractive
updated=""
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  apt-get update -qq
  updated=1
  # shellcheck disable=SC2086
  apt-get install -y -qq $missing
fi

# CUPS' own client programs (lpadmin, lp) for the tests that use CUPS as a
# client. Debian's cups-client conflicts with lprng (both ship lp, lpr, lpq,
# lprm, lpstat and cancel), and the LPRng tests need lpd, so cups-client is
# unpacked into a directory of its own instead of installed; the tests put it
# first on their PATH. It needs only libcups2, which cups-daemon brings.
CUPS_CLIENT_DIR=/usr/local/lib/ostrel-test/cups-client
if [ ! -x "$CUPS_CLIENT_DIR/usr/sbin/lpadmin" ]; then
  echo "Unpacking cups-client into $CUPS_CLIENT_DIR"
  [ -n "$updated" ] || apt-get update -qq
  download=$(mktemp -d)
  (cd "$download" && apt-get download -qq cups-client)
  rm -rf "$CUPS_CLIENT_DIR"
  mkdir -p "$CUPS_CLIENT_DIR"
  dpkg-deb -x "$download"/cups-client_*.deb "$CUPS_CLIENT_DIR"
  rm -rf "$download"
fi
