#!/bin/sh
# Installs the Debian packages the build, the tests and the sample job need,
# when any of them is missing. Runs as root on a fresh Debian machine.
set -eu

# The cross compiler, its C library and qemu-user-static are for the 32-bit
# ARM (armhf) stage. The printer application's client suite runs python3
# scripts with ipptool, a private cupsd (with the cups-filters that render a
# PDF for an IPP Everywhere queue, and cups-core-drivers' mime.convs, which
# holds the rule that turns CUPS raster into URF), headless chromium and
# netpbm's converters, in namespaces made by util-linux's unshare and
# iproute2's ip. The package stage builds a throw-away Debian root with
# mmdebstrap to install the packages in. llvm puts
# llvm-symbolizer on the PATH: the sanitizers name functions with it, which
# the LeakSanitizer suppressions match. The printer application builds with
# Avahi's client library and PAM; its network test runs avahi-daemon on a
# private D-Bus system bus (dbus) on each of its two hosts, resolves .local
# names through libnss-mdns, signs in through pam_userdb with a database made
# by db-util's db_load, and makes its certificates with openssl.
PACKAGES="cmake ninja-build g++ clang libclang-rt-14-dev llvm libgtest-dev libbenchmark-dev \
libcups2-dev libpng-dev ghostscript lprng netpbm valgrind procps util-linux hostname \
cups-daemon cups-filters cups-core-drivers cups-ipp-utils python3 chromium \
g++-arm-linux-gnueabihf libc6-dev-armhf-cross binutils-arm-linux-gnueabihf qemu-user-static \
build-essential debhelper dpkg-dev lintian git iproute2 \
pkg-config libpappl-dev mmdebstrap \
libavahi-client-dev libpam0g-dev avahi-daemon dbus libnss-mdns db-util openssl"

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

# Unpacks a Debian package into a directory of its own, when the file given
# is not there yet: unpack PACKAGE DIRECTORY FILE-INSIDE
unpack() {
  [ ! -e "$2/$3" ] || return 0
  echo "Unpacking $1 into $2"
  [ -n "$updated" ] || apt-get update -qq
  updated=1
  download=$(mktemp -d)
  chmod 755 "$download"  # apt-get downloads as its own user
  (cd "$download" && apt-get download -qq "$1")
  rm -rf "$2"
  mkdir -p "$2"
  dpkg-deb -x "$download/$1"_*.deb "$2"
  rm -rf "$download"
}

# CUPS' own client programs (lpadmin, lp) for the tests that use CUPS as a
# client. Debian's cups-client conflicts with lprng (both ship lp, lpr, lpq,
# lprm, lpstat and cancel), and the LPRng tests need lpd, so cups-client is
# unpacked into a directory of its own instead of installed; the tests put it
# first on their PATH. It needs only libcups2, which cups-daemon brings.
unpack cups-client /usr/local/lib/ostrel-test/cups-client usr/sbin/lpadmin

# A cupsd renders a PDF into Apple raster (URF) for an IPP Everywhere queue
# that takes no PDF through cups-filters' Ghostscript filter and CUPS' own
# rastertopwg. rastertopwg is in the package cups, which depends on
# cups-client: it is unpacked the same way and linked where cupsd looks for
# its filters (it needs only libcups2).
CUPS_DIR=/usr/local/lib/ostrel-test/cups
unpack cups "$CUPS_DIR" usr/lib/cups/filter/rastertopwg
if [ ! -e /usr/lib/cups/filter/rastertopwg ]; then
  mkdir -p /usr/lib/cups/filter
  ln -s "$CUPS_DIR/usr/lib/cups/filter/rastertopwg" /usr/lib/cups/filter/rastertopwg
fi
