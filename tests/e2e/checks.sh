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
# run_standin FIXTURE [ARG...]: starts the stand-in ($standin_bin, sa password
# $password) on a free port, loaded with FIXTURE; sets $standin and $port,
# and ends the script when it does not come up.
run_standin() {
  local fixture=$1
  shift
  : >"$work/standin.out"
  # the tests' certificate, signed by the authority they trust (tests/CMakeLists.txt),
  # unless the stand-in plays a server version, which presents its own
  local cert=()
  [ -n "${ICREVERSE_TEST_CERTS:-}" ] && [[ " $* " != *" --as-version "* ]] &&
    cert=(--cert "$ICREVERSE_TEST_CERTS/trusted.pem" --key "$ICREVERSE_TEST_CERTS/trusted.key")
  STANDIN_SA_PASSWORD="$password" "$standin_bin" --port 0 --init "$fixture" "${cert[@]}" "$@" \
    >"$work/standin.out" 2>"$work/standin.err" &
  standin=$!
  for _ in $(seq 100); do grep -q '^listening' "$work/standin.out" && break; sleep 0.1; done
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/standin.out")
  [ -n "$port" ] || { echo "stand-in did not start"; cat "$work/standin.err"; exit 1; }
}
# demo_books SERVER: "year/period rows" of the demo's AIS20190101, read by a
# client of its own.
demo_books() {
  printf "select max(case when Fkey='CurrentYear' then FValue end) + '/' + max(case when Fkey='CurrentPeriod' then FValue end) from AIS20190101..t_systemprofile where FCategory='ic'\nselect (select count(*) from AIS20190101..icbal) + (select count(*) from AIS20190101..icinvbal) + (select count(*) from AIS20190101..Poinvbal)\n" |
    isql -k "Driver={SQL Server};Server=$1;uid=sa;pwd={$password};database=master" -b -x0x09 2>/dev/null |
    tr -d ' \r' | paste -sd' '
}
