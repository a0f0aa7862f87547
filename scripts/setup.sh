#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian machine: system packages
# (only the missing ones) and the locked npm packages. Safe to run repeatedly.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang clang-format libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev
  libboost1.81-dev libboost-json1.81-dev libsqlite3-dev libbrotli-dev libssl-dev
  libgtest-dev libgmock-dev libzip-dev
  desktop-file-utils appstream dpkg-dev file x11-utils lintian systemd
  nodejs npm chromium webkit2gtk-driver xvfb xauth xdotool wrk fonts-wqy-microhei fonts-noto-cjk fonts-noto-color-emoji ca-certificates openssl
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
# A newer npm than Debian's may already be installed outside dpkg.
if command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]}"
if ((${#missing[@]})); then
  echo "[setup] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
  echo "[setup] npm ci"
  npm ci --no-audit --no-fund
fi
