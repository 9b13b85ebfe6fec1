# Helpers that drive icreverse on an X display the way a person does, with
# xdotool. Sourced by scripts/demo and the end-to-end test.

# Starts Xvfb on a free display and exports DISPLAY; XVFB_PID holds its pid.
# The server chooses the display itself (-displayfd) and says which once it
# is ready: two tests starting at once (the sanitizer suite beside the
# ordinary one) never share one display, which one of them would then lose.
# -noreset: an X server resets itself when its last client leaves, and a
# client that connects meanwhile (a program started right after xdpyinfo or
# xdotool let go, or after the previous program closed) is turned away with
# "could not connect to display".
start_xvfb() {
  local said n
  said=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp -noreset 3>"$said" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    n=$(head -n 1 "$said" 2>/dev/null)
    if [ -n "$n" ] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
      export DISPLAY=":$n"
      rm -f "$said"
      return 0
    fi
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$said"
  echo "cannot start Xvfb" >&2
  return 1
}

# One line on the X server, for a test that failed to see a window: whether
# the Xvfb started here still runs and still answers on $DISPLAY.
xvfb_state() {
  local running=gone answers=no
  kill -0 "${XVFB_PID:-0}" 2>/dev/null && running=running
  xdpyinfo >/dev/null 2>&1 && answers=yes
  echo "Xvfb ${XVFB_PID:-?} on ${DISPLAY:-?}: $running, answers: $answers"
}

# Waits until a window whose title matches $1 is visible; prints its id.
# A program's first start under Wine on a busy machine can take many seconds:
# wait up to a minute.
wait_window() {
  local id
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Waits until no visible window matches $1.
wait_gone() {
  for _ in $(seq 150); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

focus() { xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1"; sleep 0.2; }

shot() { import -window root "$1"; }

# The colour of one screen pixel, as "R,G,B" (0 to 255).
pixel() {
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n '2s/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p'
}

# Two pixels of the main window, 72 pixels above the bottom of its client
# area: 26 and 112 from its left. When the controls are laid out for the size
# the window is shown at, the first is inside the button 反结转 and the second
# in the gap between it and 退出, where the window's blue shows.
run_button_pixels() {
  local win=$1 x=${XDRIVE_CLIENT_X:-0}
  eval "$(xdotool getwindowgeometry --shell "$win")"
  # the client area ends as far above the bottom edge as it starts from the left
  echo "$(pixel $((X + x + 26)) $((Y + HEIGHT - x - 72))) $(pixel $((X + x + 112)) $((Y + HEIGHT - x - 72)))"
}

# In the login window: server name and password, then Enter.
login_with() {
  local win=$1 server=$2 password=$3
  focus "$win"
  xdotool key Tab Tab        # 确定 -> 取消 -> server box (its text selected)
  xdotool type --delay 20 -- "$server"
  xdotool key Tab            # password box
  [ -n "$password" ] && xdotool type --delay 20 -- "$password"
  xdotool key Return         # the default button: 确定
}

# In the main window: double-click the first row of the list.
# XDRIVE_CLIENT_X and XDRIVE_CLIENT_Y: where the client area starts inside the
# X window (0 0 unless the program draws its own frame, as Wine does).
double_click_first_row() {
  local win=$1
  focus "$win"
  # the list starts 120 x 480 twips (8 x 32 pixels at 96 dpi) into the window,
  # under a header of about 25 pixels
  xdotool mousemove --window "$win" $((40 + ${XDRIVE_CLIENT_X:-0})) $((67 + ${XDRIVE_CLIENT_Y:-0})) \
    click --repeat 2 --delay 80 1
  sleep 0.5
}

# In the main window: type a count into the period box and press Enter.
run_count() {
  local win=$1 count=$2
  focus "$win"
  xdotool key Tab Tab        # list -> 切换服务器 -> period box (its text selected)
  xdotool type -- "$count"
  xdotool key Return
}
