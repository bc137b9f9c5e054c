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

# No daemon that a package starts from its maintainer scripts (lpd, cupsd)
# runs in the root: the root shares this machine's network.
{ printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d && chmod 0755 /usr/sbin/policy-rc.d; } ||
  fail "cannot write /usr/sbin/policy-rc.d"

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
  [ -f /etc/ostrel-printer-app/service.conf ] || fail "the service file /etc/ostrel-printer-app/service.conf is not installed"
  # The administrator's switch (listen address, sign-in, remote
  # administration) is a conffile, kept across upgrades; so is its PAM
  # service.
  for conffile in /etc/ostrel-printer-app/server.conf /etc/pam.d/ostrel-printer-app; do
    dpkg-query -W -f='${Conffiles}\n' ostrel-printer-app | grep -q " $conffile " ||
      fail "$conffile is not a conffile of ostrel-printer-app"
  done
  # The service as its unit starts it, administered as root with the
  # sub-commands (scripts/debian-service-check.sh), in network, mount and PID
  # namespaces of its own: whatever it starts ends with them.
  unshare --net --mount --pid --fork --kill-child --mount-proc \
    sh "$work/debian-service-check.sh" "$out" "$APP_USER" >"$out/service-check.txt" 2>&1 ||
    fail "the printer application's service: $(cat "$out/service-check.txt"; tail -n 20 "$out/app.log" 2>/dev/null)"
  cat "$out/service-check.txt"
  [ "$(tr -d ' ' <"$out/app.uid")" = "$(id -u "$APP_USER")" ] ||
    fail "the app ran as user $(cat "$out/app.uid"), not $APP_USER"
  echo "ostrel-printer-app: started as $APP_USER, listening on $(awk '{print $4}' "$out/app.listen" | tr '\n' ' ')"
fi

# --- Upgrade --------------------------------------------------------------
step "Upgrading to a rebuilt newer version"
# An administrator's change of the service's options survives the upgrade.
if known ostrel-printer-app; then
  sed -i 's/^remote-admin=no$/remote-admin=yes/' /etc/ostrel-printer-app/server.conf
fi
# shellcheck disable=SC2046
apt_run upgrade install --no-install-recommends $(debs "$work/upgrade")
for package in $PACKAGES; do
  [ "$(dpkg-query -W -f='${Version}' "$package")" = "$new_version" ] ||
    fail "$package was not upgraded to $new_version"
done
grep -q '^MediaType=Thick$' "$RCFILE" || fail "the upgrade lost the changed setting in $RCFILE"
if known ostrel-printer-app; then
  grep -q '^remote-admin=yes$' /etc/ostrel-printer-app/server.conf ||
    fail "the upgrade lost the changed /etc/ostrel-printer-app/server.conf"
fi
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

# --- Beside CUPS -----------------------------------------------------------
step "Installing beside CUPS"
# What the packages pulled in (lprng, which CUPS' client programs conflict
# with) goes first; then CUPS' daemon and client programs.
apt_run autoremove autoremove --purge
apt_run cups install --no-install-recommends cups-daemon cups-client cups-bsd
installed() {
  dpkg-query -W -f='${db:Status-Status} ${Package}\n' | sed -n 's/^installed //p' | LC_ALL=C sort
}
with_cups=$(installed)
beside=
for package in ostrel-driver ostrel-tools ostrel-printer-app; do
  case " $PACKAGES " in *" $package "*) beside="$beside $(ls "$work/install/${package}_"*.deb)" ;; esac
done
# The driver, the tools and the printer application remove nothing.
# shellcheck disable=SC2086
apt_run beside-cups install --no-install-recommends $beside
removed=$(printf '%s\n' "$with_cups" | while read -r package; do
  installed | grep -qx "$package" || printf '%s ' "$package"
done)
[ -z "$removed" ] || fail "installing$beside beside CUPS removed $removed"
echo "installed beside cups-daemon, cups-client and cups-bsd, nothing removed:$(echo "$beside" | sed 's|[^ ]*/||g')"
# The LPRng filter needs lprng, which conflicts with CUPS' client programs:
# apt-get refuses it while they are installed, and removes exactly them, and
# installs lprng, when told to remove them in the same command.
lprng_deb=$(ls "$work/install/"ostrel-lprng_*.deb 2>/dev/null)
if [ -n "$lprng_deb" ]; then
  if $APT -s install --no-install-recommends "$lprng_deb" >"$work/apt-lprng-refused.log" 2>&1; then
    fail "apt-get would install ostrel-lprng beside cups-client and cups-bsd: $(grep -e '^Inst' -e '^Remv' "$work/apt-lprng-refused.log" | tr '\n' ' ')"
  fi
  grep -q 'Conflicts: lprng' "$work/apt-lprng-refused.log" ||
    { tail -n 30 "$work/apt-lprng-refused.log"; fail "apt-get refuses ostrel-lprng beside CUPS for another reason (log above)"; }
  $APT -s install --no-install-recommends "$lprng_deb" cups-client- cups-bsd- >"$work/apt-lprng-sim.log" 2>&1 ||
    { tail -n 30 "$work/apt-lprng-sim.log"; fail "apt-get -s install ostrel-lprng cups-client- cups-bsd- (log above)"; }
  removals=$(sed -n 's/^Remv \([^ ]*\).*/\1/p' "$work/apt-lprng-sim.log" | LC_ALL=C sort | tr '\n' ' ')
  [ "$removals" = "cups-bsd cups-client " ] ||
    fail "installing ostrel-lprng in place of CUPS' client programs would remove '$removals', not cups-bsd and cups-client"
  grep -q '^Inst lprng ' "$work/apt-lprng-sim.log" || fail "installing ostrel-lprng would not install lprng"
  echo "ostrel-lprng beside CUPS: refused while cups-client and cups-bsd are installed (Conflicts: lprng); with 'cups-client- cups-bsd-' apt-get installs lprng and removes $removals"
fi

# The dependencies apt-get pulled in, as its log of the install lists them.
dependencies=$(sed -n '/NEW packages will be installed:/,/^[^ ]/s/^ //p' "$work/apt-install.log" |
  tr ' ' '\n' | grep -v -e '^$' -e '^ostrel-' | tr '\n' ' ')
echo "installed as dependencies: $dependencies"
echo "package cycle passed in $(($(date +%s) - started))s."
