#!/usr/bin/env bash
# Sets up the machine, builds everything, starts the local platform server with
# its demo seed and opens the desktop window. Without a display the same
# interface is served on localhost and its address printed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

bash scripts/setup.sh
source scripts/toolchain.sh
bash scripts/build.sh build

PLATFORM_PORT="${ORVANTA_PLATFORM_PORT:-8731}"
SERVE_PORT="${ORVANTA_SERVE_PORT:-8730}"
DATA_DIR="${ORVANTA_PLATFORM_DATA:-$HOME/.local/share/orvanta-platform}"

"$ROOT/build/server/orvanta-platform" --listen "127.0.0.1:$PLATFORM_PORT" --data "$DATA_DIR" --demo &
SERVER_PID=$!
trap 'kill "$SERVER_PID" 2>/dev/null || true' EXIT INT TERM

for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$PLATFORM_PORT") 2>/dev/null && break
  sleep 0.1
done

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  "$ROOT/build/orvanta"
else
  echo "No display found: serving the interface instead of opening a window."
  "$ROOT/build/orvanta" --serve --port "$SERVE_PORT"
fi
