#!/usr/bin/env bash
# The stand-in's own command line: bad command lines and bad init scripts
# get a clear message and exit status 2, never a crash. The sa password
# never appears in any output of the stand-in.
set -u
bin=$1
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
passed=0
failed=0
expect2() {  # description, expected words in the message, arguments...
  local what=$1 words=$2
  shift 2
  timeout 20 "$bin" "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  if [ $rc -eq 2 ] && grep -q -- "$words" "$work/err"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $what: exit $rc"; cat "$work/err"; failed=$((failed + 1))
  fi
}
printf 'CREATE TABLE t (a int)\nGO\nSELECT * FROM\nGO\n' >"$work/syntax.sql"
printf 'INSERT INTO nosuch VALUES (1)\n' >"$work/missing.sql"
printf 'CREATE DATABASE x\nGO\nCREATE DATABASE x\n' >"$work/twice.sql"
head -c 4000 /dev/urandom >"$work/random.sql"
expect2 "unknown argument" "unknown argument '--frobnicate'" --frobnicate
expect2 "port not a number" "--port takes a number" --port abc
expect2 "port out of range" "--port takes a number" --port 70000
expect2 "port missing" "--port needs a value" --port
expect2 "bad fault spec" "--fault takes" --fault crash-now
expect2 "fault count zero" "--fault takes" --fault 'disconnect-after=delete@0'
expect2 "missing init script" "cannot read the init script" --port 0 --init "$work/none.sql"
expect2 "syntax error in a script" "batch 2, line 1: Msg 102" --port 0 --init "$work/syntax.sql"
expect2 "missing table in a script" "Msg 208: Invalid object name 'nosuch'" --port 0 --init "$work/missing.sql"
expect2 "database created twice" "Msg 1801" --port 0 --init "$work/twice.sql"
expect2 "random bytes as a script" "Msg" --port 0 --init "$work/random.sql"
expect2 "data folder is a file" "is not a folder" --port 0 --data "$work/syntax.sql"
expect2 "trace file cannot be opened" "cannot open the trace file" --port 0 --trace /nonexistent/dir/t.log
expect2 "a release it does not play" "--as-version takes 2000, 2005, 2008R2, 2012, 2014, 2016, 2019, 2022, not '2017'" \
  --as-version 2017
expect2 "a release in another spelling" "--as-version takes .*, not '2008 R2'" --as-version '2008 R2'
expect2 "release missing" "--as-version needs a value" --as-version
expect2 "2000 asked to encrypt without a certificate" "makes no certificate of its own" --port 0 --as-version 2000 \
  --encrypt on
# the usage names every release
if timeout 20 "$bin" --help | grep -q -- "--as-version 2000|2005|2008R2|2012|2014|2016|2019|2022"; then
  passed=$((passed + 1))
else
  echo "FAILED: the usage does not list the releases"; failed=$((failed + 1))
fi

# a busy port
STANDIN_SA_PASSWORD='s3cr3t-Pw' "$bin" --port 0 --trace "$work/trace" >"$work/first" 2>"$work/first.err" &
for _ in $(seq 50); do grep -q listening "$work/first" && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/first")
expect2 "busy port" "cannot listen on 127.0.0.1:$port" --port "$port"

# the password stays secret: logins right and wrong, queries, errors
printf 'select 1\nselect * from nosuch\n' |
  isql -k "Driver={SQL Server};Server=127.0.0.1,$port;uid=sa;pwd=s3cr3t-Pw;database=master" -b >/dev/null 2>&1
printf 'select 1\n' |
  isql -k "Driver={SQL Server};Server=127.0.0.1,$port;uid=sa;pwd=s3cr3t-Pw-wrong;database=master" -b >/dev/null 2>&1
kill %1
wait %1 2>/dev/null
if grep -q -F 's3cr3t' "$work/first" "$work/first.err" "$work/trace"; then
  echo "FAILED: the password appears in the stand-in's output or trace"; failed=$((failed + 1))
elif ! grep -q -F 'select * from nosuch' "$work/trace"; then
  echo "FAILED: the trace holds no statements"; failed=$((failed + 1))
else
  passed=$((passed + 1))
fi
# --data keeps the databases as files across a restart; SIGTERM stops cleanly
start() {
  "$bin" --port 0 --data "$work/data" >"$work/d.out" 2>"$work/d.err" &
  dpid=$!
  for _ in $(seq 50); do grep -q listening "$work/d.out" && break; sleep 0.1; done
  dport=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/d.out")
}
sql() { printf '%s\n' "$1" | isql -k "Driver={SQL Server};Server=127.0.0.1,$dport;uid=sa;pwd=;database=master" -b -x0x09 2>&1; }
start
sql "create database kept" >/dev/null
sql "create table kept..t (a varchar(10))" >/dev/null
sql "insert into kept..t values ('survives')" >/dev/null
kill -TERM "$dpid"
wait "$dpid"
rc=$?
start
got=$(sql "select a from kept..t" | tr -d '\r')
kill -INT "$dpid"
wait "$dpid"
rc2=$?
if [ "$rc" -eq 0 ] && [ "$rc2" -eq 0 ] && [ "$got" = "survives" ]; then
  passed=$((passed + 1))
else
  echo "FAILED: --data and clean stops: exit $rc and $rc2, read '$got'"; failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
