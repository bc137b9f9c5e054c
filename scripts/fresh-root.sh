#!/bin/sh
# Runs a command of the project in a fresh clone of the checked-out commit,
# inside a new, minimal Debian 12 root made for this run: mmdebstrap's
# variant apt, which holds the essential packages and apt and nothing else (no
# compiler, no CUPS, nothing this machine has installed). A package that
# scripts/install-deps.sh forgets therefore fails here as it would on a
# newcomer's machine, and what the command installs stays in the root.
#
#   sh scripts/fresh-root.sh [COMMAND]
#
# COMMAND runs with sh in the clone's top directory; it defaults to the test
# command, sh scripts/test.sh. Its exit status is the script's.
#
# Runs as root; installs mmdebstrap and git on this machine when they are
# missing. The root lives under /var/tmp (FRESH_ROOT_PARENT sets another
# directory) and is removed at the end; its mounts are private to this run.
# Uncommitted changes are not in the clone.
set -eu
cd "$(dirname "$0")/.."
repo=$PWD
command=${1:-"sh scripts/test.sh"}

[ "$(id -u)" -eq 0 ] || { echo "fresh-root: making a Debian root needs root" >&2; exit 2; }
for package in mmdebstrap git; do
  if ! command -v "$package" >/dev/null 2>&1; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap git
    break
  fi
done

root=$(mktemp -d "${FRESH_ROOT_PARENT:-/var/tmp}/ostrel-fresh-root.XXXXXX")
trap 'rm -rf --one-file-system "$root"' EXIT
trap 'exit 1' INT TERM HUP
started=$(date +%s)
echo "fresh-root: making a minimal Debian 12 root in $root"
# Given no mirror, mmdebstrap takes Debian's default one with its updates
# and security suites.
mmdebstrap --quiet --variant=apt --include=ca-certificates,git bookworm "$root" </dev/null
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q --no-local "$repo" "$root/project"
git -C "$root/project" checkout -q "$(git rev-parse HEAD)"
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "fresh-root: note: uncommitted changes are not in the clone"
echo "fresh-root: root ready in $(($(date +%s) - started)) s; running: $command"

# A private mount namespace, and a UTS namespace so that nothing run in the
# root can rename this machine: the root is a mount point (so that the tests'
# own unshare --mount works in it), with /proc, /sys, /dev and a fresh
# /dev/shm and /tmp; all of it goes when the command ends.
status=0
unshare --mount --uts --propagation private sh -c '
  root=$1; command=$2
  mount --bind "$root" "$root" &&
    mount -t proc proc "$root/proc" &&
    mount --rbind /sys "$root/sys" &&
    mount --rbind /dev "$root/dev" &&
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" &&
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" || exit 125
  exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 CI=true \
    sh -c "cd /project && $command" </dev/null
' fresh-root "$root" "$command" || status=$?
echo "fresh-root: the command ended with status $status after $(($(date +%s) - started)) s"
exit "$status"
