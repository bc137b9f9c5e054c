#!/bin/sh
# The -Z options listed in docs/deploy.md and in the wrapper's manual page are
# the bundled LX6000's, exactly as ostrel-job-options prints them from the
# model's function list. After a change to the model or the listing, paste the
# output of the commands below between the markers.
#
#   docs_listing_test.sh JOB_OPTIONS MODELS_DIR DEPLOY_MD WRAPPER_MAN
set -u
job_options=$1
models=$2
deploy=$3
manpage=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-listing-test.XXXXXX") || fail mktemp
trap 'rm -rf "$work"' EXIT

check() { # file begin-marker end-marker format
  sed -n "\\|^$2\$|,\\|^$3\$|p" "$1" | sed '1d;$d' >"$work/documented"
  [ -s "$work/documented" ] || fail "$(basename "$1"): no listing between '$2' and '$3'"
  "$job_options" --model=LX6000 --printers-dir="$models" --list --format="$4" >"$work/listing" ||
    fail "ostrel-job-options --list --format=$4 failed"
  diff -u "$work/listing" "$work/documented" >"$work/diff" ||
    fail "$(basename "$1") does not hold the listing of 'ostrel-job-options --model=LX6000 --list --format=$4':
$(head -20 "$work/diff")"
}
check "$deploy" '<!-- BEGIN LX6000 OPTIONS -->' '<!-- END LX6000 OPTIONS -->' markdown
check "$manpage" '\.\\" BEGIN LX6000 LISTING' '\.\\" END LX6000 LISTING' man
echo "PASS: docs/deploy.md and the wrapper's manual page list the LX6000's options as generated"
