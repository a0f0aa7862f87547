#!/usr/bin/env bash
# Builds the interface into dist/ and then the native executables (which embed dist/).
# Usage: scripts/build.sh [build-dir] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/toolchain.sh
BUILD_DIR="${1:-build}"
shift || true
npm run --silent build
cmake -S . -B "$BUILD_DIR" -G Ninja "$@" >/dev/null
cmake --build "$BUILD_DIR"
