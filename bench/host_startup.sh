#!/usr/bin/env bash
# Start-up benchmark of the desktop host against a bare GTK + WebKitGTK window
# showing the same page. Both print "[page] title: painted" once the page's
# content has been presented; the time from launch to that line is measured, and
# the memory (PSS of the process and all its WebKit child processes) just after.
#
# Usage: bench/host_startup.sh [build-dir] [iterations]   (builds nothing itself)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
ITER="${2:-9}"
HOST="$BUILD/bench/orvanta-bench-host"
BARE="$BUILD/bench/bare-webkit-window"
for bin in "$HOST" "$BARE"; do
  [[ -x "$bin" ]] || { echo "missing $bin (build with: cmake --build $BUILD)" >&2; exit 1; }
done

WORK="$(mktemp -d)"
XVFB_PID=""
cleanup() { [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
exec 5>"$WORK/display"
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [[ -s "$WORK/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$WORK/display")"
# Both windows render the same way: in software, without the sandbox when root.
export WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
[[ "$(id -u)" == 0 ]] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export ORVANTA_REPORT_PAGE=title HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data" XDG_CACHE_HOME="$WORK/home/cache"
# Its own one-window channel, so that a window the user has open is not the one asked.
export XDG_RUNTIME_DIR="$WORK/run"

descendants() {
  local pid
  for pid in $(pgrep -P "$1" || true); do echo "$pid"; descendants "$pid"; done
}

pss_kb() {
  local total=0 pid kb
  for pid in "$1" $(descendants "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# Prints "<milliseconds to painted> <PSS kB>" for one launch of $1.
run_once() {
  local out="$WORK/out" start end pid mem
  : >"$out"
  start=$(date +%s%N)
  "$1" >"$out" 2>/dev/null &
  pid=$!
  until grep -q "title: painted" "$out"; do
    kill -0 "$pid" 2>/dev/null || { echo "$1 exited before painting" >&2; exit 1; }
    sleep 0.002
  done
  end=$(date +%s%N)
  sleep 1
  mem=$(pss_kb "$pid")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo "$(( (end - start) / 1000000 )) $mem"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# One warm-up of each (disk cache), then alternating measured runs.
run_once "$HOST" >/dev/null; run_once "$BARE" >/dev/null
: >"$WORK/host" ; : >"$WORK/bare"
for i in $(seq "$ITER"); do
  run_once "$HOST" >>"$WORK/host"
  run_once "$BARE" >>"$WORK/bare"
done

host_ms=$(cut -d' ' -f1 "$WORK/host" | median); bare_ms=$(cut -d' ' -f1 "$WORK/bare" | median)
host_kb=$(cut -d' ' -f2 "$WORK/host" | median); bare_kb=$(cut -d' ' -f2 "$WORK/bare" | median)
echo "runs: $ITER each (median)"
echo "host start-up to painted: ${host_ms} ms; bare window: ${bare_ms} ms"
awk -v h="$host_ms" -v b="$bare_ms" 'BEGIN {printf "start-up ratio host/bare: %.3f (target <= 1.03)\n", h / b}'
echo "PSS host: ${host_kb} kB; bare window: ${bare_kb} kB"
awk -v h="$host_kb" -v b="$bare_kb" 'BEGIN {printf "host extra memory: %.1f MB (target <= 4 MB)\n", (h - b) / 1024}'
