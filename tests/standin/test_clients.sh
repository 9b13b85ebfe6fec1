#!/usr/bin/env bash
# unixODBC's isql and FreeTDS's tsql log in to the stand-in, query it and see
# its errors.
set -u
bin=$1
export STANDIN_SA_PASSWORD='cl!ent'
out=$(mktemp -d)
trap 'kill $pid 2>/dev/null; rm -rf "$out"' EXIT
"$bin" --port 0 > "$out/port" 2>"$out/err" &
pid=$!
for _ in $(seq 50); do grep -q listening "$out/port" && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out/port")
[ -n "$port" ] || { echo "stand-in did not start"; cat "$out/err"; exit 1; }
fail=0
check() { if grep -q -- "$2" "$1"; then echo "ok: $3"; else echo "FAILED: $3"; cat "$1"; fail=1; fi; }

printf 'select 6 * 7 as answer\nselect * from nosuch\n' |
  isql -v -k "Driver={SQL Server};Server=127.0.0.1,$port;uid=sa;pwd=$STANDIN_SA_PASSWORD;database=master" -b > "$out/isql" 2>&1
check "$out/isql" "| 42" "isql runs a query"
check "$out/isql" "Invalid object name 'nosuch'" "isql sees an error"

printf 'select N%s\ngo\nselect 1/0\ngo\nquit\n' "'中文'" |
  tsql -H 127.0.0.1 -p "$port" -U sa -P "$STANDIN_SA_PASSWORD" > "$out/tsql" 2>&1
check "$out/tsql" "中文" "tsql runs a query"
check "$out/tsql" "Divide by zero" "tsql sees an error"

printf 'select 1\n' | isql -v -k "Driver={SQL Server};Server=127.0.0.1,$port;uid=sa;pwd=wrong;database=master" -b > "$out/bad" 2>&1
check "$out/bad" "Login failed for user 'sa'" "a wrong password is refused"
if grep -q -- "$STANDIN_SA_PASSWORD" "$out/err" "$out/port"; then echo "FAILED: the password was printed"; fail=1; fi
[ $fail -eq 0 ] && echo "5 passed, 0 failed" || echo "failures above"
exit $fail
