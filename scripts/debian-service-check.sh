#!/bin/sh
# The installed printer application as its service: started as its unit
# starts it, then administered as root with the documented sub-commands. Run
# by scripts/debian-package-cycle.sh as root, inside the throw-away Debian
# root, in private network, mount and PID namespaces (no systemd runs there;
# every process started here ends with the namespace):
#
#   debian-service-check.sh OUT APP_USER
#
# Checks that the sub-commands reach the service through the socket that the
# service file names and the unit gives the server, that the printer they add
# is the service's own (its state file and resource file), that no second
# server appears, and that with the service stopped a sub-command fails with
# a message and starts no server. OUT gets app.log (the server's output),
# app.uid and app.listen. Every wait is bounded; only a hang reaches a bound.
# The small functions below are called through wait_until.
# shellcheck disable=SC2317
set -u
[ $# -eq 2 ] || { echo "usage: debian-service-check.sh OUT APP_USER" >&2; exit 2; }
out=$1
user=$2
unit=/lib/systemd/system/ostrel-printer-app.service
service_file=/etc/ostrel-printer-app/service.conf
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

pid=
fail() {
  echo "FAIL: $*"
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null
  exit 1
}
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_until() {
  limit=$1
  shift
  n=0
  until "$@"; do
    [ "$n" -lt "$limit" ] || return 1
    sleep 0.1
    n=$((n + 1))
  done
}
# A sub-command as an administrator runs it: root, a plain environment.
admin() {
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 ostrel-printer-app "$@"
}
# The ostrel-printer-app processes of the namespace.
servers() {
  ps -e -o pid=,comm= | awk '$2 ~ /^ostrel-printer/ { printf "%s ", $1 }'
}
only_the_service() {
  [ "$(servers)" = "$pid " ] ||
    fail "after '$1' the namespace runs ostrel-printer-app processes $(servers)(the service is $pid)"
  [ ! -e /run/ostrel-printer-app.sock ] || fail "after '$1' a server made /run/ostrel-printer-app.sock"
}
listens() { ss -Hltnp | grep -q "pid=$pid,"; }
socket_up() { [ -S "$socket" ]; }
in_state() { grep -Eq "^<Printer .*name=\"?$1\"?[ >]" "$state/ostrel-printer-app.state" 2>/dev/null; }
not_in_state() { ! in_state "$1"; }
ended() { ! kill -0 "$pid" 2>/dev/null; }

[ -f "$unit" ] || fail "$unit is not installed"
[ -f "$service_file" ] || fail "$service_file is not installed"
socket=$(sed -n 's/^control-socket=//p' "$service_file")
runtime=$(sed -n 's/^RuntimeDirectory=//p' "$unit")
runtime_mode=$(sed -n 's/^RuntimeDirectoryMode=//p' "$unit")
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
state=/var/lib/$(sed -n 's/^StateDirectory=//p' "$unit")
# The two sides agree: the unit's server listens where the service file says,
# in the unit's runtime directory.
{ [ -n "$runtime" ] && [ "${socket%/*}" = "/run/$runtime" ]; } ||
  fail "the service file's socket '$socket' is not in the unit's runtime directory /run/$runtime"
case " $exec_start " in
  *" -o control-socket=$socket "*) ;;
  *) fail "the unit does not give the server the service file's socket $socket: $exec_start" ;;
esac

ip link set lo up
# What systemd gives the service: a private /tmp (PrivateTmp=), its runtime
# directory in /run (private here, so nothing is left of it), the state
# directory's variable and the unit's environment.
mount -t tmpfs -o mode=1777 tmpfs /tmp || fail "cannot mount a private /tmp"
mount -t tmpfs -o mode=0755 tmpfs /run || fail "cannot mount a private /run"
install -d -m "${runtime_mode:-0755}" -o "$user" -g "$user" "/run/$runtime"
environment="STATE_DIRECTORY=$state $(sed -n 's/^Environment=//p' "$unit" | tr '\n' ' ')"
cd "$out" || fail "no $out"
# shellcheck disable=SC2086
(cd "$state" && exec env -u TMPDIR HOME="$state" $environment \
  setpriv --reuid="$user" --regid="$user" --init-groups --inh-caps=-all \
  $exec_start) >app.log 2>&1 &
pid=$!
wait_until 1200 listens || fail "the app did not listen within 120 s"
ps -o uid= -p "$pid" >app.uid
ss -Hltnp | grep "pid=$pid," >app.listen
# As shipped (its server.conf), loopback only.
beyond=$(awk '$4 !~ /^(127\.0\.0\.1|\[::1\]):/ { print $4 }' app.listen)
[ -z "$beyond" ] || fail "the service as shipped listens beyond loopback: $beyond"
wait_until 600 socket_up || fail "the service made no control socket at $socket"
left=$(ls -A /tmp)
[ -z "$left" ] || fail "the service has files in its private /tmp: $left"
echo "the service listens at $socket ($(stat -c '%U %a' "$socket"))"

# --- Administered through the documented sub-commands, as root ---------------
admin printers >printers-0.txt 2>&1 || fail "printers: $(cat printers-0.txt)"
[ ! -s printers-0.txt ] || fail "the new service lists printers: $(cat printers-0.txt)"
only_the_service printers
admin add -d debtest -m ostrel_lx6000 -v socket://127.0.0.1:9100 >add.txt 2>&1 ||
  fail "add: $(cat add.txt)"
only_the_service add
admin printers >printers-1.txt 2>&1 || fail "printers: $(cat printers-1.txt)"
[ "$(cat printers-1.txt)" = debtest ] || fail "printers lists '$(cat printers-1.txt)', not debtest"
# The printer is the service's own: in its state file and with a resource file
# of the service's user.
wait_until 600 in_state debtest || fail "debtest is not in the service's state file"
rcfiles=$(find "$state" -maxdepth 1 -name 'printer-*.rc' -user "$user")
[ -n "$rcfiles" ] || fail "the service has no resource file for debtest: $(ls -l "$state")"
admin delete -d debtest >delete.txt 2>&1 || fail "delete: $(cat delete.txt)"
only_the_service delete
admin printers >printers-2.txt 2>&1 || fail "printers: $(cat printers-2.txt)"
[ ! -s printers-2.txt ] || fail "printers lists '$(cat printers-2.txt)' after delete"
wait_until 600 not_in_state debtest || fail "debtest is still in the service's state file after delete"
echo "as root: printers, add and delete reached the service; no other server started"

# --- The service stopped: a sub-command fails and starts no server -----------
kill -TERM "$pid"
wait_until 600 ended || fail "the service did not end within 60 s of SIGTERM"
wait "$pid" 2>/dev/null
status=0
admin printers >stopped.txt 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "printers with the service stopped ended with status 0: $(cat stopped.txt)"
grep -q "does not answer at $socket" stopped.txt ||
  fail "printers with the service stopped says: $(cat stopped.txt)"
started=$(servers)
# shellcheck disable=SC2086
[ -z "$started" ] || { kill -KILL $started; fail "printers with the service stopped started a server: $started"; }
[ ! -e /run/ostrel-printer-app.sock ] || fail "printers with the service stopped made /run/ostrel-printer-app.sock"
[ -z "$(ss -Hltn)" ] || fail "something listens with the service stopped: $(ss -Hltn)"
echo "with the service stopped: status $status, \"$(head -n 1 stopped.txt)\""
exit 0
