#!/usr/bin/env bash
# The sanitizer build's test wrapper: a run whose only fault is LeakSanitizer's
# tracer dying at exit is run once more, and that run stands; a run with any
# sanitizer report, or any other failure, stands at once.
#   test_rerun_on_tracer_crash.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/checks.sh"
tracer='Tracer caught signal 11: addr=0x508 pc=0x7f66f3ce80f0 sp=0x7f66eb5f3d10
==32227==LeakSanitizer has encountered a fatal error.'

# A test that prints FIRST and exits with RC1 on its first run, then prints
# "second run" (and SECOND) and exits with RC2, then prints "third run" and
# its ASAN_OPTIONS and exits with RC3; the wrapper's status and how often the
# test ran.
wrapped() {
  local first=$1 rc1=$2 rc2=$3 second=${4:-} rc3=${5:-0}
  printf '%s' "$first" >"$work/first"
  printf '%s' "$second" >"$work/second"
  rm -f "$work/ran"
  cat >"$work/test.sh" <<EOT
if [ -e "$work/ran" ] && [ \$(wc -l <"$work/ran") -ge 2 ]; then
  echo x >>"$work/ran"; echo "third run: \$ASAN_OPTIONS"; exit $rc3
fi
if [ -e "$work/ran" ]; then echo x >>"$work/ran"; echo "second run"; cat "$work/second"; exit $rc2; fi
echo x >"$work/ran"; cat "$work/first"; exit $rc1
EOT
  bash "$here/rerun_on_tracer_crash.sh" bash "$work/test.sh" >"$work/out" 2>&1
  echo "$?:$(wc -l <"$work/ran")"
}

check "$(wrapped 'Totals: 4 passed' 0 1)" "0:1" "a passing run stands"
check "$(wrapped "Totals: 4 passed, 0 failed
$tracer" 1 0)" "0:2" "a tracer that died is followed by one more run, which stands"
check "$(grep -c 'second run' "$work/out")" "1" "the second run's output is shown"
check "$(wrapped "$tracer" 1 1)" "1:2" "a second run that fails too fails the test"
check "$(wrapped "$tracer" 1 5)" "5:2" "the second run's status is the test's"
check "$(wrapped "==1==ERROR: LeakSanitizer: detected memory leaks
$tracer" 23 0)" "23:1" "a leak report stands"
check "$(wrapped "==1==ERROR: AddressSanitizer: heap-use-after-free
$tracer" 1 0)" "1:1" "an address report stands"
check "$(wrapped "journal.cpp:12:3: runtime error: signed integer overflow
$tracer" 1 0)" "1:1" "an undefined-behaviour report stands"
check "$(wrapped 'FAIL!  : Test::f() returned FALSE' 1 0)" "1:1" "another failure stands"
check "$(ASAN_OPTIONS=abort_on_error=1 wrapped "$tracer" 1 1 "$tracer" 0)" "0:3" \
  "a tracer that died twice is followed by a run without leak detection, which stands"
check "$(grep -c 'third run: abort_on_error=1:detect_leaks=0' "$work/out")" "1" \
  "that run has leak detection off and the other options kept"
check "$(grep -c 'without leak detection' "$work/out")" "1" "the output says the leak check was left out"
check "$(wrapped "$tracer" 1 1 "$tracer" 7)" "7:3" "the third run's status is the test's"
check "$(wrapped "$tracer" 1 1 "==1==ERROR: LeakSanitizer: detected memory leaks
$tracer" 0)" "1:2" "a leak report in the second run stands"
finish
