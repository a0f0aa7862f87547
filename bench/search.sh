#!/usr/bin/env bash
# Search over a seeded store (200 groups, 100,000 messages in Chinese, English
# and both, 2,000 deliverables): the indexed search of GET /api/search against
# a full LIKE scan of the same records in the same run, median and p95 of
# each; the index's size against the records'; the index rebuild at start-up.
# Target: the four-character phrase found (exactly 3) within 50 ms on two cores.
#
# Usage: bench/search.sh [build-dir] [rounds]   (defaults: build, 40)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
ROUNDS="${2:-40}"
EXE="$BUILD_DIR/server/orvanta-platform"
BENCH="$BUILD_DIR/bench/search-bench"
for f in "$EXE" "$BENCH"; do [[ -x "$f" ]] || { echo "missing $f (build first)"; exit 1; }; done

WORK="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  [[ -n "$SERVER_PID" ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# The server makes its schema (and its empty index) once, then stops.
"$EXE" --listen 127.0.0.1:0 --data "$WORK/data" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do
  grep -q 'listening on' "$WORK/server.log" && break
  sleep 0.05
done
grep -q 'listening on' "$WORK/server.log" || { echo "server did not start"; cat "$WORK/server.log"; exit 1; }
kill "$SERVER_PID" && wait "$SERVER_PID" || true
SERVER_PID=""

PIN=()
command -v taskset >/dev/null && PIN=(taskset -c 0,1)
"${PIN[@]}" "$BENCH" "$WORK/data/platform.db" "$ROUNDS"
