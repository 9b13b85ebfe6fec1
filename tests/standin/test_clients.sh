#!/usr/bin/env bash
# unixODBC's isql and FreeTDS's tsql log in to the stand-in, query it and see
# its errors; the TLS of the login as each --encrypt setting gives it.
# usage: test_clients.sh STANDIN_BINARY [ICREVERSE_CLI]
set -u
bin=$1
cli=${2:-}  # icreverse-cli, for what it shows when TLS cannot be agreed on
export STANDIN_SA_PASSWORD='cl!ent'
out=$(mktemp -d)
relay=""
spid=""
trap 'kill $pid $relay $spid 2>/dev/null; rm -rf "$out"' EXIT
"$bin" --port 0 > "$out/port" 2>"$out/err" &
pid=$!
for _ in $(seq 300); do grep -q listening "$out/port" && break; sleep 0.1; done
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

# TLS as each --encrypt setting answers each FreeTDS setting, seen on the wire
# through a relay that records what the client sends: the password (as LOGIN7
# carries it) must never pass in clear when the server encrypts, and the
# batch text only where the session stays in clear after the login.
here=$(cd "$(dirname "$0")" && pwd)
pwhex=$(node "$here/client/relay.js" --password-bytes "$STANDIN_SA_PASSWORD")
markhex=$(printf 'wire-marker' | iconv -f UTF-8 -t UTF-16LE | xxd -p | tr -d '\n')
on_wire() { node -e 'process.exit(require("fs").readFileSync(process.argv[1]).includes(Buffer.from(process.argv[2], "hex")) ? 0 : 1)' "$1" "$2"; }
start_relay() {
  # emptied here, not by the background start: the wait below must never
  # read the previous relay's port from the file before it is emptied
  : >"$out/relay"
  node "$here/client/relay.js" "$1" "$out/wire" > "$out/relay" 2>&1 &
  relay=$!
  for _ in $(seq 300); do grep -q "relay on" "$out/relay" && break; sleep 0.1; done
  rport=$(sed -n 's/^relay on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out/relay")
}
# server setting (default: no --encrypt), client Encryption= (empty: FreeTDS's default), connects?,
# password in clear?, batch text in clear?
cases='default,,yes,no,yes
off,,yes,yes,yes
off,require,no,-,-
off,off,yes,yes,yes
login,,yes,no,yes
login,require,yes,no,no
login,off,yes,yes,yes
on,,yes,no,no
on,require,yes,no,no
on,off,no,-,-
required,,yes,no,no
required,require,yes,no,no
required,off,no,-,-'
passed=5
while IFS=, read -r mode client connects pw text; do
  flags=(--encrypt "$mode")
  [ "$mode" = default ] && flags=()
  : >"$out/port2"  # as for the relay: no port of the previous case is read
  "$bin" --port 0 "${flags[@]}" > "$out/port2" 2>"$out/err2" &
  spid=$!
  for _ in $(seq 300); do grep -q listening "$out/port2" && break; sleep 0.1; done
  sport=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out/port2")
  start_relay "$sport"
  extra=""
  [ -n "$client" ] && extra=";Encryption=$client"
  printf "select 'wire-marker' as m\n" | timeout 30 isql -v -k \
    "Driver={SQL Server};Server=127.0.0.1,$rport;uid=sa;pwd=$STANDIN_SA_PASSWORD;database=master$extra" -b > "$out/tls" 2>&1
  got=no; grep -q "| wire-marker" "$out/tls" && got=yes
  name="--encrypt $mode, client encryption ${client:-default}"
  ok=1
  [ "$got" = "$connects" ] || { echo "FAILED: $name: connected=$got, expected $connects"; cat "$out/tls" "$out/err2"; ok=0; }
  if [ "$connects" = yes ]; then
    seen=no; on_wire "$out/wire" "$pwhex" && seen=yes
    [ "$seen" = "$pw" ] || { echo "FAILED: $name: password in clear on the wire=$seen, expected $pw"; ok=0; }
    seen=no; on_wire "$out/wire" "$markhex" && seen=yes
    [ "$seen" = "$text" ] || { echo "FAILED: $name: batch text in clear=$seen, expected $text"; ok=0; }
  fi
  kill "$relay" "$spid" 2>/dev/null
  wait "$relay" "$spid" 2>/dev/null
  if [ $ok -eq 1 ]; then echo "ok: $name"; passed=$((passed + 1)); else fail=1; fi
done <<< "$cases"

# The old releases the stand-in plays, through FreeTDS as the programs use
# it (its TDS version "auto" asks for 7.4 and takes what LOGINACK gives) and
# at the release's own version: isql and tsql log in (over TLS 1.0 with a
# 1024-bit SHA-1 certificate from 2005 on) and query; a date goes to TDS
# 7.1 and 7.2 as its text.
while IFS=, read -r release tds banner level; do
  : >"$out/port4"
  "$bin" --port 0 --as-version "$release" > "$out/port4" 2>"$out/err4" &
  spid=$!
  for _ in $(seq 300); do grep -q listening "$out/port4" && break; sleep 0.1; done
  sport=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out/port4")
  for asked in auto "$tds"; do
    version=""
    [ "$asked" = auto ] || version=";TDS_Version=$tds"
    printf "select @@version\nselect cast('2024-01-31' as date) as d, serverproperty('ProductLevel') as l\n" |
      timeout 30 isql -v -k "Driver={SQL Server};Server=127.0.0.1,$sport;uid=sa;pwd=$STANDIN_SA_PASSWORD;database=master$version" \
        -b -x0x09 > "$out/release" 2>&1
    name="isql against --as-version $release, TDS $asked"
    if grep -q -F "$banner" "$out/release" && grep -q -P "^2024-01-31\t$level" "$out/release"; then
      echo "ok: $name"; passed=$((passed + 1))
    else
      echo "FAILED: $name"; cat "$out/release" "$out/err4"; fail=1
    fi
  done
  printf 'select @@version\ngo\nquit\n' | TDSVER=$tds timeout 30 tsql -H 127.0.0.1 -p "$sport" -U sa -P "$STANDIN_SA_PASSWORD" \
    > "$out/release" 2>&1
  if grep -q -F "$banner" "$out/release"; then
    echo "ok: tsql against --as-version $release, TDS $tds"; passed=$((passed + 1))
  else
    echo "FAILED: tsql against --as-version $release, TDS $tds"; cat "$out/release" "$out/err4"; fail=1
  fi
  kill "$spid" 2>/dev/null
  wait "$spid" 2>/dev/null
done <<'EOF'
2000,7.1,Microsoft SQL Server  2000 - 8.00.2039 (Intel X86),SP4
2005,7.2,Microsoft SQL Server 2005 - 9.00.5000.00 (X64),SP4
2008R2,7.3,Microsoft SQL Server 2008 R2 (SP3) - 10.50.6000.34 (X64),SP3
EOF

# What icreverse-cli says when the server's TLS cannot be agreed on: a
# server offering only TLS 1.0 to a client whose TLS library requires 1.2 (a
# system-wide GnuTLS policy, as hardened machines have). A server of
# outdated TLS is never trusted silently: its certificate is first refused
# by its fingerprint, and once that is accepted the TLS cannot be agreed
# on. The same client and policy reach a server that offers TLS 1.2.
if [ -n "$cli" ]; then
  printf '[overrides]\ndisabled-version = tls1.0\ndisabled-version = tls1.1\n' > "$out/gnutls.cfg"
  for tls in 1.0 1.2; do
    # the tests' certificate, from the authority the client trusts (tests/CMakeLists.txt)
    : >"$out/port3"
    "$bin" --port 0 --tls-max "$tls" --cert "$ICREVERSE_TEST_CERTS/trusted.pem" --key "$ICREVERSE_TEST_CERTS/trusted.key" \
      > "$out/port3" 2>"$out/err3" &
    spid=$!
    for _ in $(seq 300); do grep -q listening "$out/port3" && break; sleep 0.1; done
    sport=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out/port3")
    list() {
      ICREVERSE_SA_PASSWORD=$STANDIN_SA_PASSWORD GNUTLS_SYSTEM_PRIORITY_FILE=$out/gnutls.cfg \
        timeout 60 "$cli" list -S "127.0.0.1,$sport" "$@" > "$out/cli" 2>&1
    }
    list
    rc=$?
    outdated=no
    if [ "$tls" = 1.0 ] && grep -q "服务器的 TLS 已过时（TLS 1.0）" "$out/cli"; then
      outdated=yes
      list $(grep -o -- '--trust-fingerprint [^ ]*' "$out/cli" | head -1)
      rc=$?
    fi
    kill "$spid" 2>/dev/null
    wait "$spid" 2>/dev/null
    if [ "$tls" = 1.0 ]; then
      if [ $outdated = yes ] && [ $rc -ne 0 ] && grep -q "无法与服务器商定加密（TLS）" "$out/cli"; then
        echo "ok: icreverse-cli names TLS when it cannot be agreed on"
        passed=$((passed + 1))
      else
        echo "FAILED: icreverse-cli against --tls-max 1.0 (exit $rc)"; cat "$out/cli" "$out/err3"; fail=1
      fi
    elif [ $rc -eq 0 ] && grep -q "master" "$out/cli"; then
      echo "ok: icreverse-cli with the same TLS policy reaches a TLS 1.2 server"
      passed=$((passed + 1))
    else
      echo "FAILED: icreverse-cli against --tls-max 1.2 (exit $rc)"; cat "$out/cli" "$out/err3"; fail=1
    fi
  done
fi

[ $fail -eq 0 ] && echo "$passed passed, 0 failed" || echo "failures above"
exit $fail
