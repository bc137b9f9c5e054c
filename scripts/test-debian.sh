#!/bin/sh
# Debian package stage: builds the packages from a fresh clone of HEAD,
# checks them with lintian, then installs them with apt-get, runs the
# installed programs, changes a setting, upgrades to a rebuilt newer version
# and checks the setting survived, removes and purges them and checks that
# nothing of theirs is left (scripts/debian-package-cycle.sh).
#
# The install cycle runs inside a throw-away minimal Debian 12 root made for
# this run with mmdebstrap and entered with chroot in a mount namespace of its
# own, so the stage works on a machine where the driver is installed, and
# leaves the machine's packages, users and files as they were (it checks
# that it did). Runs as root; the packages come from the machine's apt
# sources. DEBTEST_KEEP=1 keeps the work directory (build tree, packages, the
# root and its logs).
set -u
cd "$(dirname "$0")/.." || exit 1
repo=$PWD
export PATH="$PATH:/usr/sbin:/sbin"
export DEBIAN_FRONTEND=noninteractive

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { printf '\n== [%ss] %s\n' "$(($(date +%s) - started))" "$*"; }

[ "$(id -u)" -eq 0 ] || fail "the Debian package stage makes a Debian root and needs root"
for program in git dpkg-buildpackage dpkg-parsechangelog lintian dh mmdebstrap unshare chroot; do
  command -v "$program" >/dev/null 2>&1 ||
    fail "$program is missing (scripts/install-deps.sh installs it)"
done

# What the stage must leave as it found it: the machine's packages and
# accounts.
host_state() {
  dpkg-query -W -f='${Package}:${Architecture} ${db:Status-Status} ${Version}\n' | LC_ALL=C sort
  LC_ALL=C sort /etc/passwd /etc/group
}

started=$(date +%s)
before=$(host_state)
# On disk (the root is too large for a /tmp in memory), and a directory the
# mount namespace below can bind onto itself.
work=$(mktemp -d /var/tmp/ostrel-debtest.XXXXXX) || fail "mktemp"
cleanup() {
  status=$?
  trap '' EXIT INT TERM HUP
  if [ -n "${DEBTEST_KEEP:-}" ]; then
    echo "Work directory kept: $work" >&2
  else
    # The root's mounts lived in the namespace of the command that entered
    # it, and went with it; --one-file-system guards against any left.
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# --- Build ----------------------------------------------------------------
step "Building the packages from a fresh clone of HEAD ($(git rev-parse --short HEAD))"
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "note: uncommitted changes are not in the clone"
git clone -q --no-hardlinks . "$work/src" || fail "git clone"
PACKAGES="ostrel-driver ostrel-lprng ostrel-tools ostrel-printer-app"
profiles=-Pnocheck
if [ ! -f "$work/src/printer-app/CMakeLists.txt" ]; then
  echo "printer-app/ is not in this tree: building without ostrel-printer-app"
  profiles=$profiles,pkg.ostrel-driver.noapp
  PACKAGES="ostrel-driver ostrel-lprng ostrel-tools"
fi
# The normal suite has tested the code already: the package build compiles
# the programs only.
build_options="nocheck parallel=2"
build_started=$(date +%s)
(cd "$work/src" && DEB_BUILD_OPTIONS=$build_options dpkg-buildpackage -b -uc -us $profiles) \
  >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; fail "dpkg-buildpackage (log above)"; }
echo "built in $(($(date +%s) - build_started))s:"
(cd "$work" && ls ./*.deb)

step "lintian"
changes=$(ls "$work"/ostrel-driver_*_*.changes)
# lintian leaves its ELF caches (mldbm-elf-*) in TMPDIR: give it the stage's own.
mkdir "$work/lintian-tmp"
TMPDIR=$work/lintian-tmp lintian --fail-on error,warning "$changes" ||
  fail "lintian reports errors or warnings"
echo "lintian: no errors or warnings"

cycle=$work/root/cycle
mkdir -p "$work/install" "$work/upgrade"
for package in $PACKAGES; do
  mv "$work/${package}_"*.deb "$work/install/" || fail "no package $package was built"
done

step "Rebuilding one version newer for the upgrade"
# The same tree, one changelog entry newer: only packaging runs again.
version=$(dpkg-parsechangelog -l "$work/src/debian/changelog" -S Version)
new_version=$version+debtest1
(
  cd "$work/src" &&
    { printf 'ostrel-driver (%s) unstable; urgency=medium\n\n  * Upgrade test build.\n\n -- %s  %s\n\n' \
      "$new_version" "$(dpkg-parsechangelog -S Maintainer)" "$(date -R)"
      cat debian/changelog; } >debian/changelog.new &&
    mv debian/changelog.new debian/changelog &&
    DEB_BUILD_OPTIONS="$build_options noautodbgsym" dpkg-buildpackage -b -uc -us -nc $profiles
) >"$work/upgrade.log" 2>&1 || { tail -n 40 "$work/upgrade.log"; fail "rebuild for the upgrade"; }
for package in $PACKAGES; do
  mv "$work/${package}_${new_version}_"*.deb "$work/upgrade/" || fail "no package $package $new_version"
done

# --- The cycle, in a root of its own --------------------------------------
step "Making a minimal Debian 12 root"
# Variant apt: the essential packages and apt, nothing of this machine's.
# Beyond them the cycle's checks use iproute2 (ss, ip), procps (ps), mawk and
# mount. Given no mirror, mmdebstrap takes Debian's default one with its
# updates and security suites.
mmdebstrap --quiet --variant=apt --include=iproute2,procps,mawk,mount bookworm "$work/root" </dev/null \
  >"$work/mmdebstrap.log" 2>&1 || { tail -n 30 "$work/mmdebstrap.log"; fail "mmdebstrap (log above)"; }
cp /etc/resolv.conf "$work/root/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$cycle"
mv "$work/install" "$work/upgrade" "$cycle/"
cp samples/sample.ps "$cycle/sample.ps"
cp scripts/debian-package-cycle.sh scripts/debian-service-check.sh "$cycle/"

step "Installing, upgrading, removing and purging in the root"
# In the root's own namespaces (scripts/in-root.sh): nothing run there reaches
# this machine's mounts or its name.
# shellcheck disable=SC2086
sh scripts/in-root.sh "$work/root" sh /cycle/debian-package-cycle.sh /cycle "$new_version" $PACKAGES ||
  fail "the package cycle (output above)"

# --- The machine is as it was ---------------------------------------------
after=$(host_state)
[ "$before" = "$after" ] ||
  fail "the stage changed this machine's packages or accounts: $(printf '%s\n' "$before" >"$work/before"
    printf '%s\n' "$after" | diff "$work/before" - | tr '\n' ' ')"
echo "Debian package stage passed in $(($(date +%s) - started))s; this machine's packages and accounts are unchanged."
