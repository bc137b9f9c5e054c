#!/bin/sh
# The install, upgrade, remove and purge cycle of the Debian packages, run
# by scripts/test-debian.sh inside a throw-away Debian root of its own (never
# on a real machine: it installs, removes and purges packages and users).
#
#   debian-package-cycle.sh DIR NEW_VERSION PACKAGE...
#
# DIR holds the packages to install (DIR/install/*.deb), the same packages
# one version newer (DIR/upgrade/*.deb, version NEW_VERSION) and the sample
# document (DIR/sample.ps); logs and outputs are written below DIR.
set -u
[ $# -ge 3 ] || { echo "usage: debian-package-cycle.sh DIR NEW_VERSION PACKAGE..." >&2; exit 2; }
work=$1
new_version=$2
shift 2
PACKAGES=$*
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export DEBIAN_FRONTEND=noninteractive
unset OSTREL_PRINTERS_DIR

MODEL=LX6000
ROOT=/opt/ostrel/Printers
INF=$ROOT/$MODEL/inf
RCFILE=$INF/zv${MODEL}rc
APP_USER=_ostrel-printer-app
APT="apt-get -q -y"
started=$(date +%s)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { printf '\n== [%ss] %s\n' "$(($(date +%s) - started))" "$*"; }
# apt-get with its output in a log of the work directory, shown on failure.
apt_run() {
  log=$work/apt-$1.log
  shift
  # shellcheck disable=SC2086
  $APT "$@" >"$log" 2>&1 || { tail -n 30 "$log"; fail "apt-get $* (log above)"; }
}

# Names of everything the packages and their maintainer scripts create.
our_files() {
  find /opt /etc /var /usr/bin /usr/sbin /usr/lib/systemd /usr/share/doc \
    /usr/share/lintian /usr/share/man /usr/share/ostrel-driver -xdev \
    \( -path /var/tmp -o -path /var/cache/apt -o -path /var/lib/apt/lists -o -path "$work" \) -prune -o \
    \( -name '*ostrel*' -o -name 'rasterfilter*' -o -name 'cavrelo*' \
    -o -name 'pwgjobinspect*' -o -name 'zv*rc*' \) -print 2>/dev/null | LC_ALL=C sort
}
our_accounts() {
  grep -h "$APP_USER" /etc/passwd /etc/group /etc/shadow /etc/gshadow 2>/dev/null
}
# Installed, or removed with its settings kept.
known() {
  dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qv '^not-installed$'
}
debs() {
  for package in $PACKAGES; do
    ls "$1/${package}_"*.deb
  done
}

# The root is new: nothing of the packages may be in it yet, or the checks
# below that nothing is left would prove nothing.
[ -z "$(our_files)" ] || fail "the new root already holds: $(our_files | tr '\n' ' ')"

# --- Install --------------------------------------------------------------
step "Installing with apt-get"
apt_run update update
# Only what the packages depend on, as on a machine whose administrator
# turned recommends off: everything the programs need must be a dependency.
# shellcheck disable=SC2046
apt_run install install --no-install-recommends $(debs "$work/install")
for package in $PACKAGES; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$package")" = installed ] ||
    fail "$package is not installed"
done
[ -f "$RCFILE" ] || fail "postinst did not create $RCFILE"
cmp "$RCFILE" "/usr/share/ostrel-driver/models/$MODEL/zv${MODEL}rc" ||
  fail "$RCFILE is not the shipped default"

# --- Installed programs ---------------------------------------------------
step "Running the installed programs"
out=$work/out
mkdir -p "$out"
# The sample's first page at the model's A4 raster size, through rasterfilter.
raster_size=$(awk '{ for (i = 1; i <= NF; i++) w[++n] = $i }
  END { for (i = 5; i + 2 <= n; i += 3) if (w[i] == "A4:") { print w[i + 1] "x" w[i + 2]; exit } }' \
  "$INF/paperinf")
[ -n "$raster_size" ] || fail "no A4 raster size in the installed $INF/paperinf"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r600 -g"$raster_size" -dFIXEDMEDIA \
  -dLastPage=1 -sOutputFile="$out/page.ppm" "$work/sample.ps" || fail "gs"
(cd "$out" && TMPDIR=$out /usr/bin/rasterfilter -pi "$INF/paperinf" -rc "$RCFILE" page.ppm \
  >filter.prn 2>filter.err) || fail "rasterfilter: $(cat "$out/filter.err")"
/usr/bin/pwgjobinspect -o "$out" "$out/filter.prn" >"$out/filter.txt" ||
  fail "pwgjobinspect rejects the filter's job: $(tail -n 5 "$out/filter.txt")"
[ -f "$out/page-1.png" ] || fail "pwgjobinspect wrote no page preview"
echo "rasterfilter: $(wc -c <"$out/filter.prn") bytes, accepted by pwgjobinspect"

# The settings tool through the model's link, found on the PATH.
[ "$(readlink /usr/bin/cavrelo_$MODEL)" = cavrelo ] || fail "/usr/bin/cavrelo_$MODEL is not a link to cavrelo"
cavrelo_$MODEL >"$out/usage.txt" || fail "cavrelo_$MODEL usage listing failed"
grep -q "resource file : $RCFILE" "$out/usage.txt" || fail "cavrelo_$MODEL does not use $RCFILE"
grep -q '^MediaType=Plain$' "$RCFILE" || fail "the default $RCFILE has no MediaType=Plain"
cavrelo_$MODEL -md Thick || fail "cavrelo_$MODEL -md Thick"
grep -q '^MediaType=Thick$' "$RCFILE" || fail "cavrelo_$MODEL did not change $RCFILE"
echo "cavrelo_$MODEL: MediaType changed to Thick"
ostrel-job-options --model=$MODEL --list >"$out/options.txt" || fail "ostrel-job-options --list"
grep -q '^md=Plain|' "$out/options.txt" || fail "ostrel-job-options does not list the model's media types"
echo "ostrel-job-options: lists the model's options"

# The LPRng wrapper with Ghostscript, as LPRng starts it, on the whole sample.
TMPDIR=$out ostrel-lprng-filter --model=$MODEL -ndebtest -J"Package test" \
  <"$work/sample.ps" >"$out/wrapper.prn" 2>"$out/wrapper.err" ||
  fail "ostrel-lprng-filter: $(cat "$out/wrapper.err")"
/usr/bin/pwgjobinspect "$out/wrapper.prn" >"$out/wrapper.txt" ||
  fail "pwgjobinspect rejects the wrapper's job: $(tail -n 5 "$out/wrapper.txt")"
grep -q '@PJL SET MEDIATYPE=THICK' "$out/wrapper.txt" ||
  fail "the wrapper's job does not carry the changed media type"
grep -q '@PJL SET USERNAME="debtest"' "$out/wrapper.txt" ||
  fail "the wrapper's job does not carry the user name"
echo "ostrel-lprng-filter: $(wc -c <"$out/wrapper.prn") bytes, media type and user in its PJL header"

# The printer application, as its unit starts it, as its system user, in a
# network namespace of its own (no systemd runs here).
if known ostrel-printer-app; then
  unit=/lib/systemd/system/ostrel-printer-app.service
  [ -f "$unit" ] || fail "$unit is not installed"
  [ -L /etc/systemd/system/multi-user.target.wants/ostrel-printer-app.service ] ||
    fail "ostrel-printer-app.service is not enabled"
  user=$(sed -n 's/^User=//p' "$unit")
  [ "$user" = "$APP_USER" ] || fail "the unit runs as '$user', not $APP_USER"
  getent passwd "$APP_USER" >/dev/null || fail "postinst did not create the user $APP_USER"
  id -nG "$APP_USER" | grep -qw lp || fail "$APP_USER is not in the group lp"
  state=/var/lib/ostrel-printer-app
  [ "$(stat -c %U:%a "$state")" = "$APP_USER:700" ] ||
    fail "$state is not the user's alone: $(stat -c %U:%a "$state")"
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  # What systemd would give the service: the unit's environment, the state
  # directory's variable and the runtime directory.
  environment="STATE_DIRECTORY=$state $(sed -n 's/^Environment=//p' "$unit" | tr '\n' ' ')"
  runtime=$(sed -n 's/^RuntimeDirectory=//p' "$unit")
  [ -z "$runtime" ] || install -d -o "$APP_USER" -g "$APP_USER" "/run/$runtime"
  # Started in the background in its namespaces: loopback up, a /tmp of its
  # own as the unit's PrivateTmp gives it (PAPPL puts its control socket
  # there), then the unit's command as the unit's user; the check runs in the
  # same namespaces. The app is stopped as soon as it listens; every wait is
  # bounded, only a hang reaches the bound.
  cat >"$out/app.sh" <<EOF
ip link set lo up
cd "$out" || exit 1
exec 3>app.log
mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 1
(cd $state && exec env -u TMPDIR HOME=$state $environment \
  setpriv --reuid=$APP_USER --regid=$APP_USER --init-groups --inh-caps=-all \
  $exec_start) >&3 2>&1 &
pid=\$!
i=0
while [ \$i -lt 1200 ]; do
  kill -0 \$pid 2>/dev/null || { echo "the app ended"; exit 1; }
  if ss -Hltnp | grep -q "pid=\$pid,"; then
    ps -o uid= -p \$pid >app.uid
    ss -Hltnp | grep "pid=\$pid," >app.listen
    k=0
    while ! ls -A /tmp | grep -q '\\.sock\$' && [ \$k -lt 600 ]; do sleep 0.1; k=\$((k + 1)); done
    ls -A /tmp >app.tmp
    kill -TERM \$pid
    j=0
    while kill -0 \$pid 2>/dev/null && [ \$j -lt 600 ]; do sleep 0.1; j=\$((j + 1)); done
    kill -KILL \$pid 2>/dev/null
    exit 0
  fi
  sleep 0.1
  i=\$((i + 1))
done
kill -KILL \$pid
echo "the app did not listen within 120 s"
exit 1
EOF
  unshare --net --mount sh "$out/app.sh" || fail "ostrel-printer-app did not start: $(tail -n 20 "$out/app.log")"
  [ -z "$runtime" ] || rm -rf "/run/${runtime:?}"
  [ "$(tr -d ' ' <"$out/app.uid")" = "$(id -u "$APP_USER")" ] ||
    fail "the app ran as user $(cat "$out/app.uid"), not $APP_USER"
  grep -q "^ostrel-printer-app.*\\.sock\$" "$out/app.tmp" ||
    fail "the app's control socket is not in its private /tmp: $(tr '\n' ' ' <"$out/app.tmp")"
  echo "ostrel-printer-app: started as $APP_USER, listening on $(awk '{print $4}' "$out/app.listen" | tr '\n' ' ')"
fi

# --- Upgrade --------------------------------------------------------------
step "Upgrading to a rebuilt newer version"
# shellcheck disable=SC2046
apt_run upgrade install --no-install-recommends $(debs "$work/upgrade")
for package in $PACKAGES; do
  [ "$(dpkg-query -W -f='${Version}' "$package")" = "$new_version" ] ||
    fail "$package was not upgraded to $new_version"
done
grep -q '^MediaType=Thick$' "$RCFILE" || fail "the upgrade lost the changed setting in $RCFILE"
cavrelo_$MODEL >/dev/null || fail "cavrelo_$MODEL after the upgrade"
echo "upgraded to $new_version; MediaType=Thick kept"

# --- Remove, then purge ---------------------------------------------------
step "Removing"
# shellcheck disable=SC2086
apt_run remove remove $PACKAGES
# Packages with settings or state stay known to dpkg until purged.
for package in $PACKAGES; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)
  case $package in
    ostrel-driver | ostrel-printer-app) expected=config-files ;;
    *) expected=not-installed ;;
  esac
  [ "${status:-not-installed}" = "$expected" ] ||
    fail "$package is '$status' after remove, not $expected"
done
grep -q '^MediaType=Thick$' "$RCFILE" || fail "remove did not keep the settings in $RCFILE"
case " $PACKAGES " in
  *" ostrel-printer-app "*)
    if ! getent passwd "$APP_USER" >/dev/null || [ ! -d /var/lib/ostrel-printer-app ]; then
      fail "remove did not keep the printer application's user and state directory"
    fi
    ;;
esac
for file in /usr/bin/rasterfilter /usr/bin/cavrelo_$MODEL "$INF/paperinf"; do
  [ ! -e "$file" ] || fail "remove left $file"
done
echo "removed; $RCFILE kept"

step "Purging"
# What the settings tool may leave beside the resource file (its backup, a
# lock) goes with it; a model the administrator added stays.
touch "$RCFILE.old" "$RCFILE.lock"
local_model=$ROOT/ZZLOCAL
mkdir -p "$local_model/inf"
echo '[ZZLOCAL]' >"$local_model/inf/zvZZLOCALrc"
# shellcheck disable=SC2086
apt_run purge purge $PACKAGES
for package in $PACKAGES; do
  known "$package" && fail "$package is still known to dpkg after purge"
done
[ -f "$local_model/inf/zvZZLOCALrc" ] || fail "purge removed a model the administrator added"
rm -r "$local_model"
rmdir "$ROOT" "${ROOT%/*}" || fail "purge left files under ${ROOT%/*}: $(find "${ROOT%/*}" | tr '\n' ' ')"
left=$(our_files)
[ -z "$left" ] || fail "purge left: $(echo "$left" | tr '\n' ' ')"
[ -z "$(our_accounts)" ] || fail "purge left the account: $(our_accounts)"
echo "purged; no file, user or group of the packages is left"

# The dependencies apt-get pulled in, as its log of the install lists them.
dependencies=$(sed -n '/NEW packages will be installed:/,/^[^ ]/s/^ //p' "$work/apt-install.log" |
  tr ' ' '\n' | grep -v -e '^$' -e '^ostrel-' | tr '\n' ' ')
echo "installed as dependencies: $dependencies"
echo "package cycle passed in $(($(date +%s) - started))s."
