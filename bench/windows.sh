#!/usr/bin/env bash
# The Windows package: start-up of the packaged icreverse.exe under Wine to
# the login window shown, against the Linux build on the same machine in the
# same run (median of 5, under Xvfb); and the size of the zip, with what takes
# the space. Builds the package with scripts/windows first (no tests).
set -euo pipefail
cd "$(dirname "$0")/.."
ICREVERSE_WINDOWS_NO_TESTS=1 bash scripts/windows >/dev/null
cmake --build build -j2 --target icreverse >/dev/null
zip=$(ls out/windows/icreverse-*-win64.zip | head -n 1)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

work=$(mktemp -d)
source scripts/xdrive.sh
start_xvfb
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'kill $XVFB_PID 2>/dev/null; "$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT
"$wine" wineboot -i >/dev/null 2>&1 || true
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
"$wineserver" -w
unzip -q "$zip" -d "$work/unpacked"
exe=$(ls "$work"/unpacked/*/icreverse.exe)

# Milliseconds from the start of the command to the login window shown.
start_ms() {
  local t0 pid ms
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name '登陆服务器' >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { echo "bench: $* ended before its window showed" >&2; exit 1; }
    sleep 0.01
  done
  ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wait_gone '登陆服务器' || true
  echo "$ms"
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

linux=() warm=() cold=()
for _ in 1 2 3 4 5; do linux+=("$(start_ms ./build/icreverse)"); done
# cold: no Wine process running yet (wineserver and its services start too)
for _ in 1 2 3; do
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  cold+=("$(start_ms "$wine" "$exe")")
done
# warm: the prefix's wineserver already running, as after a first start
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
"$wineserver" -p
start_ms "$wine" "$exe" >/dev/null  # wine's own services come up once
for _ in 1 2 3 4 5; do warm+=("$(start_ms "$wine" "$exe")"); done
l=$(median "${linux[@]}") w=$(median "${warm[@]}") c=$(median "${cold[@]}")
echo "start-up to the login window shown"
printf '  Linux build (baseline)              : %5d ms (median of 5)\n' "$l"
printf '  icreverse.exe under Wine, warm      : %5d ms (median of 5)  ratio %5.2f\n' "$w" "$(awk -v a="$w" -v b="$l" 'BEGIN { print a / b }')"
printf '  icreverse.exe under Wine, first run : %5d ms (median of 3)  ratio %5.2f\n' "$c" "$(awk -v a="$c" -v b="$l" 'BEGIN { print a / b }')"

echo "$(basename "$zip"): $(stat -c %s "$zip") bytes; unpacked and compressed per file:"
unzip -v "$zip" | awk 'NF == 8 && $1 ~ /^[0-9]+$/ && $8 !~ /\/$/ { n = split($8, p, "/"); printf "  %-45s %10d %10d\n", substr($8, index($8, "/") + 1), $1, $3; u += $1; c += $3 }
  END { printf "  %-45s %10d %10d\n", "total", u, c }' | sort -k3,3n
