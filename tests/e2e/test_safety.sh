#!/usr/bin/env bash
# The real icreverse binary on a real X server, driven as an operator would,
# for what must never touch the wrong books:
#  - a database whose name begins like another one's or means something
#    inside a connection string is the one that is reversed, never its partner;
#  - keys and clicks given while a run holds the window are dropped, not
#    replayed as more runs or another choice; a double-click on 反结转 is one run;
#  - a count the window calls invalid runs nothing.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
standin_bin=$1
app_bin=$2
source "$root/scripts/xdrive.sh"
source "$root/tests/e2e/checks.sh"
password='safety;pw'

# T-SQL for account sets standing at period 6 of 2020 with one balance row per
# period in each balance table and their start at period 1 of 2019; the
# "unreachable" books start in the year 1000, further back than any run here
# goes. The last one created is listed at the top.
account_sets() {
  local name quoted literal start
  for name in "$@"; do
    quoted=${name//]/]]}
    literal=${name//\'/\'\'}
    start=2019
    [ "$name" = unreachable ] && start=1000
    cat <<EOF
CREATE DATABASE [$quoted]
GO
USE [$quoted]
GO
CREATE TABLE t_systemprofile (FCategory varchar(30) NOT NULL, Fkey varchar(40) NOT NULL, FValue varchar(255) NULL)
INSERT INTO t_systemprofile VALUES ('ic', 'CurrentYear', '2020')
INSERT INTO t_systemprofile VALUES ('ic', 'CurrentPeriod', '6')
INSERT INTO t_systemprofile VALUES ('ic', 'StartPeriod', '1')
INSERT INTO t_systemprofile VALUES ('ic', 'StartYear', '$start')
CREATE TABLE icbal (FYear int NOT NULL, FPeriod int NOT NULL, FQty decimal(18,4))
INSERT INTO icbal VALUES (2020, 1, 1), (2020, 2, 1), (2020, 3, 1), (2020, 4, 1), (2020, 5, 1), (2020, 6, 1)
CREATE TABLE icinvbal (FYear int NOT NULL, FPeriod int NOT NULL, FQty decimal(18,4))
INSERT INTO icinvbal VALUES (2020, 5, 1), (2020, 6, 1)
CREATE TABLE Poinvbal (FYear int NOT NULL, FPeriod int NOT NULL, FQty decimal(18,4))
INSERT INTO Poinvbal VALUES (2020, 6, 1)
GO
EOF
  done
  echo "CREATE TABLE master..t_kdaccount_gl (cacc_name nvarchar(80), cdbname nvarchar(200))"
  echo "GO"
}

start_standin() {  # account-set names, the one to be listed on top last
  [ -n "${standin:-}" ] && { kill "$standin"; wait "$standin" 2>/dev/null; }
  account_sets "$@" >"$work/fixture.sql"
  : >"$work/trace"
  run_standin "$work/fixture.sql" --trace "$work/trace"
}

# "year/period rows" of one account set, read by a client of its own.
books() {
  local quoted=${1//]/]]}
  printf "select max(case when Fkey='CurrentYear' then FValue end) + '/' + max(case when Fkey='CurrentPeriod' then FValue end) from [%s]..t_systemprofile where FCategory='ic'\nselect (select count(*) from [%s]..icbal) + (select count(*) from [%s]..icinvbal) + (select count(*) from [%s]..Poinvbal)\n" \
    "$quoted" "$quoted" "$quoted" "$quoted" |
    isql -k "Driver={SQL Server};Server=127.0.0.1,$port;uid=sa;pwd={$password};database=master;ClientCharset=UTF-8" -b -x0x09 2>/dev/null |
    tr -d ' \r' | paste -sd' '
}

# Starts icreverse and logs in; the main window's id goes to $main.
open_main() {
  "$app_bin" >>"$work/app.out" 2>&1 &
  app=$!
  local login
  login=$(wait_window '登陆服务器') || {
    echo "FAILED: no login window"
    tail "$work/app.out"
    xvfb_state
    return 1
  }
  login_with "$login" "127.0.0.1,$port" "$password"
  main=$(wait_window 'QUENMARLY') || { echo "FAILED: no main window"; tail "$work/app.out"; return 1; }
  wait_gone '登陆服务器'
  sleep 0.5
}

close_app() {
  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  app=
}

# In the main window with the list focused: the period box, its text selected.
to_count_box() { focus "$1"; xdotool key Tab Tab; }

# Closes a message box titled quenmarly; false when none appears.
close_message() {
  local box
  box=$(wait_window '^quenmarly$') || return 1
  focus "$box"
  xdotool key Return
  wait_gone '^quenmarly$'
}

# Waits until the books of $1 stop changing; prints them.
settled() {
  local last= now
  for _ in $(seq 240); do
    now=$(books "$1")
    [ -n "$now" ] && [ "$now" = "$last" ] && { echo "$now"; return; }
    last=$now
    sleep 0.5
  done
  echo "$now"
}

# Waits until the books of $1 read $2 (for up to a minute), then until they
# stop changing; prints them, or what they read when $2 never came.
reaches() {
  for _ in $(seq 300); do
    [ "$(books "$1")" = "$2" ] && break
    sleep 0.2
  done
  settled "$1"
}

start_xvfb || exit 1

# 1. Names: the row double-clicked is the account set reversed, never the
# database its name begins like or points at.
while IFS='|' read -r target partner; do
  start_standin "$partner" "$target"
  open_main || { fail=$((fail + 1)); continue; }
  double_click_first_row "$main"
  run_count "$main" 1
  check "$(reaches "$target" "2020/5 6")" "2020/5 6" "'$target' is reversed one period"
  check "$(books "$partner")" "2020/6 9" "'$partner' beside '$target' is untouched"
  close_app
done <<'EOF'
acc;x|acc
acc|acc;x
X;database=acc|acc
{braced}|braced
a]b|a
it's "q"|it's
账套甲|账套
EOF

# 2. Input during a run: Enter, a click on 反结转, a double-click on the other
# account set and Enter again, all while 4,000 passes run, change nothing more.
# (Without a journal: the input is what this is about, and 4,000 journaled
# passes take minutes.)
start_standin other unreachable
journals=${ICREVERSE_JOURNAL:-}
export ICREVERSE_JOURNAL=off
open_main || exit 1
if [ -n "$journals" ]; then export ICREVERSE_JOURNAL=$journals; else unset ICREVERSE_JOURNAL; fi
double_click_first_row "$main"
run_count "$main" 4000
sleep 0.4
xdotool key Return
eval "$(xdotool getwindowgeometry --shell "$main")"
# 反结转 sits 16 px from the left and 72 px above the bottom of the client area
xdotool mousemove --window "$main" 60 $((HEIGHT - 72)) click 1
xdotool mousemove --window "$main" 40 83 click --repeat 2 --delay 80 1
xdotool key Return
during=$(books unreachable)
[ "$during" != "1687/2 0" ]
check "$?" "0" "the input was given while the run went on (books at $during)"
# 4,000 periods back from period 6 of 2020, every balance of 2020 deleted
check "$(reaches unreachable "1687/2 0")" "1687/2 0" "4,000 passes and not one more"
sleep 1
check "$(books unreachable)" "1687/2 0" "nothing was replayed after the run"
check "$(books other)" "2020/6 9" "the account set double-clicked during the run is untouched"
# the same double-click and Enter given now do choose and run it
xdotool mousemove --window "$main" 40 83 click --repeat 2 --delay 80 1
sleep 0.5
xdotool key Return
check "$(reaches other "2019/1 0")" "2019/1 0" "afterwards the window answers: the other account set goes back to its start"
close_app

# 3. A double-click on 反结转 with a count of 1 is one run.
start_standin other unreachable
open_main || exit 1
double_click_first_row "$main"
to_count_box "$main"
xdotool type -- 1
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove --window "$main" 60 $((HEIGHT - 72)) click --repeat 2 --delay 80 1
check "$(reaches unreachable "2020/5 6")" "2020/5 6" "a double-click on 反结转 runs one pass"
close_app

# 3b. Return held down for two seconds, in the count box and in the list
# right after the double-click, is one press: one run of one pass each.
for where in count list; do
  start_standin other unreachable
  open_main || exit 1
  double_click_first_row "$main"
  to_count_box "$main"
  xdotool type -- 1
  [ "$where" = list ] && double_click_first_row "$main"
  xset -display "$DISPLAY" r on 2>/dev/null || true
  xdotool keydown Return
  sleep 2
  xdotool keyup Return
  check "$(reaches unreachable "2020/5 6")" "2020/5 6" "Return held in the $where for two seconds runs one pass"
  check "$(grep -c 'writen by quenmarly' "$work/trace")" "1" "one batch reached the server (Return held in the $where)"
  close_app
done

# 4. Counts the window calls invalid: the message on typing, and again on
# Enter, and no pass.
for count in "1 2" "4abc"; do
  start_standin unreachable
  open_main || exit 1
  double_click_first_row "$main"
  to_count_box "$main"
  xdotool type --delay 60 -- "$count"
  close_message
  check "$?" "0" "'$count' is reported while typed"
  focus "$main"
  xdotool key Return
  close_message
  check "$?" "0" "Enter on '$count' repeats the message"
  sleep 0.5
  check "$(books unreachable)" "2020/6 9" "'$count' runs no pass"
  if grep -q 'writen by quenmarly' "$work/trace"; then
    check "batch sent" "no batch" "no reverse-closing batch reached the server for '$count'"
  fi
  close_app
done

finish
