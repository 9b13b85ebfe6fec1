# What the end-to-end scripts share: a work folder removed at exit with the
# processes they started ($app, $standin, $XVFB_PID), and named checks that
# are counted. Sourced; `finish` prints the count and gives the exit status.
work=$(mktemp -d)
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  [ -n "${standin:-}" ] && kill "$standin" 2>/dev/null
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
passed=0
# check GOT EXPECTED WHAT
check() {
  if [ "$1" = "$2" ]; then
    echo "ok: $3"
    passed=$((passed + 1))
  else
    echo "FAILED: $3: got '$1', expected '$2'"
    fail=$((fail + 1))
  fi
}
finish() {
  echo "$passed passed, $fail failed"
  [ "$fail" -eq 0 ]
}
