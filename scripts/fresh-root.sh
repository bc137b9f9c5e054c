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

# In the root's own namespaces (scripts/in-root.sh), so that nothing run there
# renames this machine or leaves a mount behind.
status=0
sh scripts/in-root.sh "$root" CI=true sh -c "cd /project && $command" || status=$?
echo "fresh-root: the command ended with status $status after $(($(date +%s) - started)) s"
exit "$status"
