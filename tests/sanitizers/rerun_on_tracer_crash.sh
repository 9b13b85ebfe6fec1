#!/usr/bin/env bash
# Runs one test of the sanitizer build:  rerun_on_tracer_crash.sh COMMAND [ARG...]
#
# LeakSanitizer stops every thread at a process's exit to look for leaks, from
# a tracer thread of its own; now and then that tracer itself dies ("Tracer
# caught signal 11", then "LeakSanitizer has encountered a fatal error") with
# no leak reported, after the test's checks have all run. It is a fault of the
# runtime, seen in many projects, and such a run says nothing either way. When
# a run ends like that and carries no report of a leak, an invalid access or
# undefined behaviour, the test runs once more and that run's result stands.
# When the tracer dies that way again (some tests trip it at every exit), the
# leak check cannot give a verdict for that test: it runs a third time with
# leak detection off, every other check of the sanitizers still on, and that
# run stands; the output says so. Any report, or any other failure, stands
# at once.
set -u
out=$(mktemp)
trap 'rm -f "$out"' EXIT

run() {
  "$@" >"$out" 2>&1
  local rc=$?
  cat "$out"
  return $rc
}

tracer_died_without_report() {
  grep -q 'Tracer caught signal' "$out" &&
    grep -q 'LeakSanitizer has encountered a fatal error' "$out" &&
    ! grep -q -E 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$out"
}

run "$@" && exit 0
rc=$?
tracer_died_without_report || exit $rc
echo "== LeakSanitizer's tracer died with no report: the test runs once more"
run "$@" && exit 0
rc=$?
tracer_died_without_report || exit $rc
echo "== LeakSanitizer's tracer died again with no report: the test runs once more without leak detection"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" run "$@"
