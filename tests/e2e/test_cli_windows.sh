#!/usr/bin/env bash
# icreverse-cli.exe from the Windows package, under Wine, against the stand-in:
# a run of two passes with a backup, the books checked, then a restore that
# puts them back; bad usage exits 2.
#   test_cli_windows.sh STANDIN_BIN CLI_EXE WINE   (WINE "env": a native build)
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
standin_bin=$1
cli_exe=$2
wine=$3
source "$root/tests/e2e/checks.sh"
password='cli;Pw}'

run_standin "$root/tests/fixtures/demo.sql"

cli() { ICREVERSE_SA_PASSWORD="$password" timeout 120 "$wine" "$cli_exe" "$@" >>"$work/cli.out" 2>&1; }
# The backup file as the program names it: Wine's drive Z: is the root.
backup="Z:$work/run.sqlite"
[ "$wine" = env ] && backup=$work/run.sqlite

before=$(demo_books "127.0.0.1,$port")
check "${before%% *}" "2024/5" "the account set stands at 2024/5 before the run"
cli run -S "127.0.0.1,$port" -d AIS20190101 -n 2 --yes --backup "$backup"
check "$?" "0" "run exits 0"
after=$(demo_books "127.0.0.1,$port")
check "${after%% *}" "2024/3" "two passes reversed: 2024/3"
[ "${after##* }" -lt "${before##* }" ] 2>/dev/null
check "$?" "0" "balances were deleted (${before##* } -> ${after##* } rows)"
check "$(sqlite3 "$work/run.sqlite" "select count(*) from sqlite_master where type = 'table'" 2>/dev/null | grep -c '^[1-9]')" "1" \
  "the backup is an SQLite file with tables"
cli restore --backup "$backup" --yes
check "$?" "0" "restore exits 0"
check "$(demo_books "127.0.0.1,$port")" "$before" "restore puts the books back as they were"
cli run -S "127.0.0.1,$port" -n 2
check "$?" "2" "a run without -d or --all is bad usage: exit 2"
if grep -q -F -- "$password" "$work/cli.out"; then
  check "printed" "not printed" "the password appears in no output"
fi
finish
