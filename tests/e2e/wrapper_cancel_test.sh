#!/bin/sh
# Cancels jobs of the LPRng filter wrapper at many points, as lprm does: HUP,
# INT and QUIT to the job's process group (some runs get a second round), and
# nothing else. Each time the wrapper must end within a bound, with status 0,
# leaving no process of the job behind and no temporary file, and whatever
# reached the printer must be a whole job (ended by its PJL trailer) or nothing.
# Where the cancel lands depends on the machine's speed; what is checked holds
# wherever it lands, and the bounds are reached only by a hang.
#
#   wrapper_cancel_test.sh WRAPPER RASTERFILTER INSPECTOR [RUNS]
set -u
test_name='cancel-test'
# shellcheck source=tests/e2e/wrapper_common.sh
. "$(dirname "$0")/wrapper_common.sh"
inspector=$3
runs=${4:-40}
make_model BIG 'A4: 2480 3508'
mkdir -p "$work/tmp"
printf '[BIG]\nPageSize=A4\n' >"$inf/zvBIGrc"
# A document without end: every run is a real cancel, wherever it lands.
cat >"$work/endless.ps" <<'PS'
%!PS
{ 0.5 0.2 0.9 setrgbcolor 0 0 300 300 rectfill showpage } loop
PS

# Signals once the wrapper takes them (HUP blocked to be read, or caught), so
# that a signal can never meet a process that has not started yet.
blocked() {
  for field in SigBlk SigCgt; do
    mask=$(sed -n "s/^$field:[[:space:]]*//p" "/proc/$1/status" 2>/dev/null)
    [ -n "$mask" ] && [ $((0x$mask & 1)) -eq 1 ] && return 0
  done
  return 1
}
children() { cat "/proc/$1/task/$1/children" 2>/dev/null; }
cancel() {
  kill -s HUP -- -"$1" 2>/dev/null
  kill -s INT -- -"$1" 2>/dev/null
  kill -s QUIT -- -"$1" 2>/dev/null
}

run=0
while [ $run -lt "$runs" ]; do
  run=$((run + 1))
  out=$work/out.$run
  : >"$out"
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    setsid "$wrapper" --model=BIG --printers-dir="$work/printers" --rasterfilter="$rasterfilter" \
    --tmpdir="$work/tmp" <"$work/endless.ps" >"$out" 2>"$work/err.$run" &
  group=$!
  limit=$(($(date +%s) + 300))
  until blocked "$group"; do
    kill -0 "$group" 2>/dev/null || fail "run $run: the wrapper ended before it took signals: $(cat "$work/err.$run")"
    [ "$(date +%s)" -le "$limit" ] || fail "run $run: the wrapper did not start within 300 s"
    sleep 0.01
  done
  # The point of the cancel: at once, as soon as the children exist (the page
  # pipe is there), once the first bytes reached the printer, or later.
  case $((run % 5)) in
    0) point="at once" ;;
    1)
      point="as the children start"
      until [ -n "$(children "$group")" ] || ! kill -0 "$group" 2>/dev/null; do :; done
      ;;
    2)
      point="right after the children"
      until [ "$(children "$group" | wc -w)" -ge 2 ] || ! kill -0 "$group" 2>/dev/null; do :; done
      ;;
    3)
      point="at the first printed byte"
      until [ -s "$out" ] || ! kill -0 "$group" 2>/dev/null; do sleep 0.01; done
      ;;
    4)
      # Somewhere in the job, wherever that is on this machine.
      point="after $((run % 7 * 150)) ms"
      sleep "$(printf '0.%03d' $((run % 7 * 150)))"
      ;;
  esac
  cancel "$group"
  [ $((run % 2)) -eq 0 ] && cancel "$group"  # LPRng's second round
  wait_group_end "$group" "run $run ($point): the wrapper"
  wait "$group"
  status=$?
  left=$(ps -s "$group" -o pid= 2>/dev/null)
  [ -z "$left" ] || fail "run $run ($point): processes outlived the wrapper: $(ps -s "$group" -o pid,stat,args)"
  [ $status -eq 0 ] || fail "run $run ($point): status $status: $(cat "$work/err.$run")"
  [ -z "$(ls -A "$work/tmp")" ] || fail "run $run ($point): temporary files left: $(ls -A "$work/tmp")"
  if [ -s "$out" ]; then
    "$inspector" "$out" >"$work/job.txt" 2>&1 || fail "run $run ($point): broken job: $(tail -3 "$work/job.txt")"
  fi
  rm -f "$out"
done
echo "PASS: $runs cancelled jobs ended, each within the bound, with nothing left behind"
