#!/usr/bin/env bash
# Runs every benchmark; each prints its own baseline and the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
# The stand-ins present the tests' certificate, from the test authority
# these runs trust (tests/CMakeLists.txt makes them).
export ICREVERSE_TEST_CERTS="$PWD/build/tests/certs" SSL_CERT_FILE="$PWD/build/tests/certs/ca.pem"
./build/bench/bench_standin
./build/bench/bench_run
./build/bench/bench_discovery
./build/bench/bench_cli
./build/bench/bench_journal

# Process start to the login window shown, and peak memory, against a bare
# Qt program that shows one empty window (median of 5 runs, under Xvfb).
source scripts/xdrive.sh
start_xvfb
trap 'kill $XVFB_PID 2>/dev/null' EXIT
measure() {  # program, window title -> "ms kB"
  local times=() mems=()
  for _ in 1 2 3 4 5; do
    local t0 out
    out=$(mktemp)
    t0=$(date +%s%N)
    /usr/bin/time -f %M -o "$out" "$1" >/dev/null 2>&1 &
    local pid=$!
    until xdotool search --onlyvisible --name "$2" >/dev/null 2>&1; do sleep 0.01; done
    times+=($(( ($(date +%s%N) - t0) / 1000000 )))
    sleep 0.3
    pkill -P "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    mems+=($(grep -E '^[0-9]+$' "$out" | tail -n1))
    rm -f "$out"
  done
  printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)" "$(printf '%s\n' "${mems[@]}" | sort -n | sed -n 3p)"
}
read -r app_ms app_kb < <(measure ./build/icreverse '登陆服务器')
read -r bare_ms bare_kb < <(measure ./build/bench/bare_qt_window 'bare-qt-window')
echo "start-up to the login window shown (median of 5)"
printf '  icreverse      : %5d ms, peak %7d kB\n' "$app_ms" "$app_kb"
printf '  bare Qt window : %5d ms, peak %7d kB\n' "$bare_ms" "$bare_kb"
awk -v a="$app_ms" -v b="$bare_ms" -v c="$app_kb" -v d="$bare_kb" 'BEGIN { printf "  ratio          : %5.2f time, %5.2f memory\n", a / b, c / d }'
