#!/usr/bin/env bash
# The real icreverse binary on a real X server, driven by keystrokes and
# clicks: log in to a stand-in on a free port, choose the account set at the
# top of the list, reverse two periods, check the books, undo the run from
# the journal window (Ctrl+Z, 恢复, Yes), check the books are back, leave
# with 退出.
# Usage: test_e2e.sh STANDIN_BIN APP_BIN [RUNNER]; with a RUNNER (the Wine
# loader, for icreverse.exe) the program is started as RUNNER APP_BIN.
# E2E_AS_VERSION=2000|...|2022: the stand-in plays that SQL Server version
# with the certificate it makes for itself (none for 2000, which cannot
# encrypt): the login's question (the certificate, or the login in clear)
# is answered Yes, and a second start logs in without asking.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
standin_bin=$1
app_bin=$2
runner=${3:-}
source "$root/scripts/xdrive.sh"
source "$root/tests/e2e/checks.sh"
password='e2e;Pw}'

as_version=()
if [ -n "${E2E_AS_VERSION:-}" ]; then
  as_version=(--as-version "$E2E_AS_VERSION")
  # what the operator accepts is kept in a folder of this run's own
  export XDG_CONFIG_HOME=$work/config
fi
run_standin "$root/tests/fixtures/account_sets.sql" --trace "$work/trace" "${as_version[@]}"
start_xvfb || exit 1

# answer_login_question WORDS: the question the login asks about this
# server (a certificate, or a login in clear) names WORDS; Yes (Alt+Y; No is
# its default).
answer_login_question() {
  local box
  box=$(wait_window '^quenmarly$') || { check "no question" "asked" "the login asks about the server"; return; }
  check "$(xdotool getwindowname "$box")" "quenmarly" "the login asks about the server ($1)"
  focus "$box"
  xdotool key alt+y
  wait_gone '^quenmarly$'
}

settings() {
  # the database is named in the SQL text: FreeTDS reads a narrow connection
  # string as Latin-1, whatever ClientCharset says
  printf "select max(case when Fkey='CurrentYear' then FValue end) + '/' + max(case when Fkey='CurrentPeriod' then FValue end) from [账套乙]..t_systemprofile where FCategory='ic'\nselect count(*) from [账套乙]..icbal where FYear = 2013\n" |
    isql -k "Driver={SQL Server};Server=127.0.0.1,$port;uid=sa;pwd={$password};database=master;ClientCharset=UTF-8" -b -x0x09 2>/dev/null | tr -d ' \r' | paste -sd' '
}
check "$(settings)" "2013/7 24" "the account set stands at 2013/7 before the run"

# leave_with_quit: presses 退出 in the main window ($main) and checks that
# the program ($app) ends cleanly.
leave_with_quit() {
  focus "$main"
  # Tab from the period box to 退出, and press it
  xdotool key Tab space
  for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app" 2>/dev/null; then
    check "running" "ended" "the program ended on 退出"
  else
    wait "$app"
    rc=$?
    check "$rc" "0" "the program ended cleanly on 退出"
    [ "$rc" -eq 0 ] || tail -n 60 "$work/app.out"
  fi
  app=
}

$runner "$app_bin" >"$work/app.out" 2>&1 &
app=$!
login=$(wait_window '登陆服务器') || { echo "FAILED: no login window"; cat "$work/app.out"; xvfb_state; exit 1; }
login_with "$login" "127.0.0.1,$port" "$password"
[ -n "${E2E_AS_VERSION:-}" ] && answer_login_question "$E2E_AS_VERSION"
main=$(wait_window 'QUENMARLY') || { echo "FAILED: no main window"; cat "$work/app.out"; exit 1; }
wait_gone '登陆服务器'
check "$?" "0" "the login window closed"
sleep 0.5
# the controls are laid out for the size the window is shown at: the button
# 反结转 near its bottom, the window's blue beside it
# (read again for a while: a busy machine may not have painted the window yet)
for _ in $(seq 30); do
  read -r face gap <<<"$(run_button_pixels "$main")"
  [ -n "$face" ] && [ "$face" != "192,192,255" ] && [ "$gap" = "192,192,255" ] && at=bottom && break
  at="$face $gap"
  sleep 0.1
done
check "$at" "bottom" "the buttons lie at the bottom of the window as shown"
double_click_first_row "$main"
run_count "$main" 2
# the books as the run leaves them, read until they get there (a minute at most)
for _ in $(seq 300); do
  now=$(settings)
  [ "$now" = "2013/5 10" ] && break
  sleep 0.2
done
check "$now" "2013/5 10" "two periods reversed: 2013/5, balances of periods 1 to 5 left"
if [ -n "$runner" ]; then
  # Windows: the system menu (Alt+Space) ends with the journal commands;
  # Up twice from its top is "反结转日志…", which opens the journal window.
  focus "$main"
  xdotool key alt+space
  sleep 0.5
  xdotool key Up Up Return
  journals=$(wait_window '反结转日志')
  check "$?" "0" "the system menu's 反结转日志… opens the journal window"
  focus "$journals"
  xdotool key Escape
  wait_gone '反结转日志'
fi
# Undo: Ctrl+Z opens the journal window with this run selected; Enter
# presses 恢复, the question's Yes is Alt+Y (No is its default), Enter
# closes the answer; Escape closes the journal window.
focus "$main"
xdotool key ctrl+z
journals=$(wait_window '反结转日志') || { echo "FAILED: no journal window"; cat "$work/app.out"; exit 1; }
focus "$journals"
xdotool key Return
sleep 1
xdotool key alt+y
for _ in $(seq 300); do
  now=$(settings)
  [ "$now" = "2013/7 24" ] && break
  sleep 0.2
done
check "$now" "2013/7 24" "the run undone from the journal window: 2013/7, every balance back"
# The answer comes once the journal is marked and the window no longer busy
# (keys given before are dropped): a second window of that title.
journal_windows() { xdotool search --onlyvisible --name '反结转日志' 2>/dev/null | wc -l; }
for _ in $(seq 300); do
  [ "$(journal_windows)" -ge 2 ] && break
  sleep 0.2
done
check "$(journal_windows)" "2" "the restore's answer is shown"
# Each step waits for the one before to show: under Wine on a busy machine
# a window can take seconds to close, and a key sent meanwhile goes to it.
xdotool key Return
for _ in $(seq 300); do
  [ "$(journal_windows)" -le 1 ] && break
  sleep 0.1
done
focus "$journals"
xdotool key Escape
for _ in $(seq 300); do
  [ "$(journal_windows)" -eq 0 ] && break
  sleep 0.1
done
leave_with_quit
# A second start: the server's certificate (or its login in clear) was
# kept, and the login goes on without asking.
if [ -n "${E2E_AS_VERSION:-}" ]; then
  $runner "$app_bin" >>"$work/app.out" 2>&1 &
  app=$!
  login=$(wait_window '登陆服务器') || { echo "FAILED: no login window"; exit 1; }
  login_with "$login" "127.0.0.1,$port" "$password"
  main=$(wait_window 'QUENMARLY')
  check "$?" "0" "a second login goes on to the main window"
  check "$(xdotool search --onlyvisible --name '^quenmarly$' 2>/dev/null | wc -l)" "0" "nothing asked the second time"
  sleep 0.5
  focus "$main"
  xdotool key Tab Tab # list -> 切换服务器 -> period box, where leave_with_quit starts
  leave_with_quit
fi
app=
if grep -q -F -- "$password" "$work/app.out" "$work/standin.out" "$work/standin.err" "$work/trace"; then
  check "password printed" "not printed" "the password appears in no output"
else
  check "not printed" "not printed" "the password appears in no output"
fi
finish
