#!/bin/sh
# Runs a command inside a Debian root made with mmdebstrap:
#
#   sh scripts/in-root.sh ROOT [NAME=VALUE ...] COMMAND [ARGUMENT ...]
#
# in private mount and UTS namespaces, so that nothing run there can rename
# this machine or leave a mount behind. The root is bound onto itself (a
# mount point, so that the command's own unshare --mount works in it) and gets
# /proc, /sys, /dev and a fresh /dev/shm and /tmp; all of it goes when the
# command ends. The command starts with an empty environment but PATH, HOME,
# LANG and the NAME=VALUE pairs given, and no standard input. Status 125: the
# root could not be set up; else the command's own.
set -u
[ $# -ge 2 ] || { echo "usage: in-root.sh ROOT [NAME=VALUE ...] COMMAND [ARGUMENT ...]" >&2; exit 2; }
exec unshare --mount --uts --propagation private sh -c '
  root=$1; shift
  mount --bind "$root" "$root" &&
    mount -t proc proc "$root/proc" &&
    mount --rbind /sys "$root/sys" &&
    mount --rbind /dev "$root/dev" &&
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" &&
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" || exit 125
  exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@" </dev/null
' in-root "$@"
